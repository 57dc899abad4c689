#pragma once
// The control service's listener: bound to one address only, one thread per connection.
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "sim/control_session.h"

namespace qx::sim {

class ControlService {
  public:
    ~ControlService();

    // 1 when listening; *why says what failed otherwise.
    int Listen(const std::string& address, uint16_t port, std::string* why);
    uint16_t Port() const { return m_port; }

    // Serves until shutdown is requested; with once, returns after the first connection ends.
    void Serve(ServiceContext* context, bool once);

  private:
    platform::Socket m_listener = platform::kNoSocket;
    uint16_t m_port = 0;
};

}  // namespace qx::sim
