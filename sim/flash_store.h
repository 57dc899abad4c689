#pragma once
// The simulated gateway's storage: one file per flash partition (mtd0 ... mtd6) and, for a
// standard client's STOR without a partition, one file per accepted name, all inside the flash
// folder. A received file replaces the old one only when it is complete enough to keep (see
// Commit); what a cut connection delivered is kept too, as a real flash would hold it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qx::sim {

inline constexpr int kPartitionCount = 7;

// "mtd0" ... "mtd6" give 0 ... 6; anything else -1.
int PartitionIndex(std::string_view name);

// Whether a client-given name may become a file in the flash folder: 1 to 128 characters of
// letters, digits, '.', '_', '-', not starting with '.', and not one of the simulator's own
// files (partitions, transcript, environment, memory path files). No separators of any kind.
bool SafeStoreName(std::string_view name);

class FlashStore {
  public:
    // Creates the folder if needed; 1 on success.
    int Open(const std::filesystem::path& dir);
    const std::filesystem::path& Dir() const { return m_dir; }

    // Receives into a temporary file beside the target; Commit puts it in place.
    class Writer {
      public:
        bool Ok() const { return m_out.good(); }
        void Append(const char* data, size_t n);
        uint64_t Size() const { return m_size; }
        // Forgets the last n bytes written (a transfer whose end was lost).
        void DropTail(size_t n);
        // Replaces the target with what was written; 1 on success.
        int Commit();
        ~Writer();

      private:
        friend class FlashStore;
        std::filesystem::path m_target, m_temp;
        std::ofstream m_out;
        uint64_t m_size = 0;
        bool m_done = false;
    };
    // file_name must be a partition name or pass SafeStoreName.
    void Begin(const std::string& file_name, Writer* w) const;

  private:
    std::filesystem::path m_dir;
};

}  // namespace qx::sim
