/*
 * Turns the command line into a SimOptions and prints the help text from the same table. Each
 * entry of Options() carries the name, the placeholder of its value, the help text and a function
 * that checks the value and stores it. ParseSimOptions finds the entry, fetches the value and
 * calls that function; SimHelpText walks the entries in table order. Options apply from left to
 * right: a repeated one replaces the earlier value, while --fault adds to a list. The first error
 * ends the parse and leaves what was applied before it in place.
 */
#include "sim/sim_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "sim/memory_boot.h"

namespace qx::sim {
namespace {

// Takes dotted decimal addresses only. Host names are not looked up, so "localhost" is refused.
bool ValidIpv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The whole text must be one number between min and max. from_chars skips no blanks and takes no
// '+', and a value too large for T is an error, so "80x", " 80" and, for a 16-bit T, "70000" all
// fail. *out is written only on success.
template <typename T>
bool ParseInteger(const std::string& text, T min, T max, T* out) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool ParseScale(const std::string& text, double* out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // !(v >= 0) also refuses NaN, which v < 0 would let through, and the upper limit catches
    // infinity. The empty text needs its own test because strtod then stops at the start, which is
    // also the end.
    if (text.empty() || end != text.c_str() + text.size() || !(v >= 0) || v > 1000)
        return false;
    *out = v;
    return true;
}

struct Option {
    const char* name;
    const char* value;  // nullptr: a flag
    const char* help;
    // Gets an empty text for a flag. On false it must have set the message, which it may do
    // without a null check because ParseSimOptions always passes a string.
    std::function<bool(SimOptions&, const std::string&, std::string*)> apply;
};

bool Address(std::string* field, const std::string& v, std::string* why) {
    if (!ValidIpv4(v)) {
        *why = "not an IPv4 address: " + v;
        return false;
    }
    *field = v;
    return true;
}

bool Port(uint16_t* field, const std::string& v, std::string* why) {
    // 0 is accepted, for "any free port". The limits span the whole type, so "65536" fails as an
    // overflow inside from_chars.
    if (!ParseInteger<uint16_t>(v, 0, 65535, field)) {
        *why = "not a port number: " + v;
        return false;
    }
    return true;
}

bool Millis(int64_t* field, const std::string& v, std::string* why) {
    // The upper limit is one day: 24 * 60 * 60 * 1000 ms.
    if (!ParseInteger<int64_t>(v, 0, 86'400'000, field)) {
        *why = "not a number of milliseconds: " + v;
        return false;
    }
    return true;
}

const std::vector<Option>& Options() {
    // Built once, on the first call, and not changed afterwards, so pointers to its entries stay
    // valid; ParseSimOptions keeps one while it fetches the value.
    static const std::vector<Option> options = {
        {"--address", "A", "address the control service binds to (default 127.0.0.1)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Address(&o.address, v, w);
         }},
        {"--control-port", "N", "TCP port of the control service (default 2121; 0: any free)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Port(&o.control_port, v, w);
         }},
        {"--credential", "TEXT", "user name and password the login accepts (default kelp7)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             // A control line ends at LF, so a credential containing one could never arrive in
             // full.
             if (v.empty() || v.size() > 256 || v.find_first_of(" \r\n") != std::string::npos) {
                 *w = "the credential must be 1 to 256 characters without blanks";
                 return false;
             }
             o.credential = v;
             return true;
         }},
        {"--prompt", "TEXT", "value of the environment variable prompt (default QXBoot)",
         [](SimOptions& o, const std::string& v, std::string*) {
             o.prompt = v;
             return true;
         }},
        {"--mtd0", "RANGE",
         "value of the environment variable mtd0 (default 0x900d0000,0x903e0000)",
         [](SimOptions& o, const std::string& v, std::string*) {
             // Stored as given, without checking that it is a range.
             o.mtd0 = v;
             return true;
         }},
        {"--flash-dir", "DIR",
         "folder for the partitions mtd0..mtd6, transcript.txt, env.txt and the memory path's "
         "files; created if missing (default ./sim-flash)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             // Reached by "--flash-dir=" or by an empty argument after the name.
             if (v.empty()) {
                 *w = "empty --flash-dir";
                 return false;
             }
             o.flash_dir = v;
             return true;
         }},
        {"--erase-ms", "MS", "erase delay before STOR into a partition answers 150 (default 3000)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Millis(&o.erase_ms, v, w);
         }},
        {"--notice-120", nullptr, "send \"120 service ready in N secs\" ahead of each 150",
         [](SimOptions& o, const std::string&, std::string*) {
             o.notice_120 = true;
             return true;
         }},
        {"--busy-550", "N", "answer the first N memory STORs with 550 (default 0)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             if (!ParseInteger<int>(v, 0, 1'000'000, &o.busy_550)) {
                 *w = "not a count: " + v;
                 return false;
             }
             return true;
         }},
        {"--time-scale", "S", "multiplies the simulator's own delays (default 1)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             if (!ParseScale(v, &o.time_scale)) {
                 *w = "not a time scale (0 to 1000): " + v;
                 return false;
             }
             return true;
         }},
        {"--once", nullptr, "serve one control connection, then exit (after REBOOT at the latest)",
         [](SimOptions& o, const std::string&, std::string*) {
             o.once = true;
             return true;
         }},
        {"--lenient", nullptr,
         "take what a standard FTP client sends too: lines ended by LF alone, command words and "
         "TYPE/MEDIA arguments in any letter case, QUIT, NOOP, SYST, PWD, CWD and EPRT, PORT "
         "numbers with leading zeros, STOR into mtd2, STOR NAME into a file of the flash folder "
         "in FLSH, and any discovery datagram of 8 bytes or more with the magic and type 1. "
         "Without it, only the boot loader's own forms are taken",
         [](SimOptions& o, const std::string&, std::string*) {
             o.lenient = true;
             return true;
         }},
        {"--sector-double", nullptr, "the memory path's flash has doubled sectors",
         [](SimOptions& o, const std::string&, std::string*) {
             o.sector_double = true;
             return true;
         }},
        {"--ready-file", "PATH",
         "write \"control PORT\" and \"discovery PORT\" lines here once listening",
         [](SimOptions& o, const std::string& v, std::string*) {
             o.ready_file = v;
             return true;
         }},
        {"--no-discovery", nullptr, "do not answer discovery requests",
         [](SimOptions& o, const std::string&, std::string*) {
             o.discovery = false;
             return true;
         }},
        {"--discovery-port", "N", "UDP port of the discovery answer (default 5035)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Port(&o.discovery_port, v, w);
         }},
        {"--discovery-bind", "A",
         "address the discovery socket binds to (default 0.0.0.0, to hear broadcasts)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Address(&o.discovery_bind, v, w);
         }},
        {"--announce", "A", "address the discovery answer announces (default: --address)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             // Checked like every address, so "--announce=" is an error; an empty field after the
             // parse therefore means the option was not given.
             return Address(&o.announce, v, w);
         }},
        {"--answer-broadcast", nullptr,
         "send discovery answers to the broadcast address (SO_BROADCAST) instead of the sender",
         [](SimOptions& o, const std::string&, std::string*) {
             o.answer_broadcast = true;
             return true;
         }},
        {"--broadcast-address", "A", "where broadcast answers go (default 255.255.255.255)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Address(&o.broadcast_address, v, w);
         }},
        {"--answer-after", "MS",
         "answer discovery only from MS after start (a gateway being powered on)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             return Millis(&o.answer_after_ms, v, w);
         }},
        {"--fault", "NAME", "inject a fault (repeatable; the forms are listed below)",
         [](SimOptions& o, const std::string& v, std::string* w) {
             // Flash-model faults have a grammar of their own. They are checked here but kept as
             // text, the form RunMemoryBoot's configuration takes, while the others are stored as
             // parsed rules.
             if (v.starts_with("flash-")) {
                 if (!IsFlashFault(v, w))
                     return false;
                 o.flash_faults.push_back(v);
                 return true;
             }
             auto rule = ParseFault(v, w);
             if (!rule)
                 return false;
             o.faults.push_back(*rule);
             return true;
         }},
        {"--help", nullptr, "show this text",
         [](SimOptions& o, const std::string&, std::string*) {
             // Only noted here. The parse goes on, so a wrong option after --help is still
             // reported as an error.
             o.help = true;
             return true;
         }},
    };
    return options;
}

// "head  text", the text wrapped at 80 columns and indented under itself.
std::string Wrapped(const std::string& head, const std::string& text) {
    constexpr size_t kIndent = 26, kWidth = 80;
    std::string out = head;
    size_t column = head.size();
    // A head that reaches the text column gets a line to itself: "  flash-stuck-bit[=OFFSET]" is
    // exactly 26 characters long, so its text starts on the next line.
    if (column >= kIndent) {
        out += "\n";
        column = 0;
    }
    // After such a break the column is 0 and this writes the full indent; otherwise it pads the
    // head, so one of 20 characters gets 6 blanks.
    out += std::string(kIndent - column, ' ');
    column = kIndent;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the blank before the word: at column 70 a word of 9 letters still fits into 80
        // and one of 10 moves down. The first word of a line is never moved, so a word wider than
        // the text column runs over instead of leaving an empty line.
        if (column > kIndent && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (column > kIndent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + "\n";
}

}  // namespace

int ParseSimOptions(int argc, const char* const* argv, SimOptions* out, std::string* why) {
    std::string scratch;
    // Callers may pass null; the scratch string spares the code below and the table's functions a
    // check at each message.
    if (why == nullptr)
        why = &scratch;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        // Splits at the first '=' only, so "--fault=code@TYPE=500" gives the name "--fault" and
        // the value "code@TYPE=500". Arguments that do not start with "--" are left whole.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inline_value = true;
        }
        const Option* found = nullptr;
        for (const auto& o : Options()) {
            // Names must match in full; abbreviations are not accepted.
            if (arg == o.name)
                found = &o;
        }
        if (found == nullptr) {
            *why = "unknown option " + arg;
            return 0;
        }
        // The flag, not an empty value, decides: "--prompt=" sets an empty prompt and does not
        // swallow the next argument.
        if (found->value != nullptr && !inline_value) {
            if (i + 1 >= argc) {
                *why = arg + " needs a value";
                return 0;
            }
            // The next argument is taken whatever it looks like, so "--prompt --once" sets the
            // prompt to "--once". Advancing i keeps it from being read again as an option.
            value = argv[++i];
        } else if (found->value == nullptr && inline_value) {
            *why = arg + " takes no value";
            return 0;
        }
        if (!found->apply(*out, value, why))
            return 0;
    }
    // Done after the loop so that --address counts wherever it stands on the command line.
    if (out->announce.empty())
        out->announce = out->address;
    return 1;
}

std::string SimHelpText() {
    std::ostringstream s;
    s << "Usage: qx-gateway-sim [options]\n"
         "A simulated gateway boot loader: the discovery answer on UDP, the file-transfer\n"
         "control service with its data connection, flash partitions as files, and the memory\n"
         "boot path.\n\n"
         "The discovery socket binds the wildcard address by default so that it hears\n"
         "broadcasts, and --answer-broadcast sends to 255.255.255.255: run the simulator only\n"
         "on loopback (--discovery-bind 127.0.0.x) or inside a network namespace of its own.\n\n"
         "transcript.txt in the flash folder holds every control line in order: \"> \" what a\n"
         "client sent (PASS arguments masked), \"< \" what the simulator answered, \"! \" why\n"
         "it refused a line; bytes that are not printable ASCII are written as \\xNN.\n\n"
         "Options:\n";
    for (const auto& o : Options()) {
        // The placeholder is shown after the name only for options that take a value.
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        s << Wrapped(head, o.help);
    }
    s << "\nFaults (--fault NAME), ACTION@STEP[#N][=CODE]; without #N every occurrence, with\n"
         "#N only the Nth time the step, as named, is reached in the simulator's life\n"
         "(STOR#2: the second STOR of any kind; STOR:mtd4#2: the second into mtd4):\n";
    for (const auto& a : ActionNames())
        s << "  " << a.meaning << "\n";
    s << "Steps:\n";
    // Steps and flash faults come from the tables their own modules provide, so a name added there
    // appears here without a change.
    for (const auto& st : StepNames())
        s << Wrapped(std::string("  ") + st.form, st.meaning);
    s << "Flash-model faults of the memory boot path (the flash writer runs against them):\n";
    for (const auto& f : FlashFaultNames())
        s << Wrapped(std::string("  ") + f.form, f.meaning);
    s << "Examples: close@PASS  silent@STOR#2  code@TYPE=500  garbage@GETENV:mtd0\n"
         "          code@226=451  reset@final  data-cut-middle\n";
    return s.str();
}

}  // namespace qx::sim
