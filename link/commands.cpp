#include "link/commands.h"

#include <cstring>
#include <string>

#include "link/command_line.h"
#include "link/control.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "platform/run_log.h"

namespace qx {
namespace {

constexpr int kOk = 200;
constexpr int kLoggedIn = 230;

int Expect(int code) {
    return ExchangeCommand() == code ? 1 : 0;
}

}  // namespace

int Login(const char* user, const char* password) {
    if (!LinkOpen.load())
        return 0;
    // The credential is masked wherever it shows in the log, also in a reply that echoes it.
    for (const char* secret : {user, password}) {
        if (secret != nullptr)
            platform::AddLogSecret(secret);
    }
    // Both lines must fit before the first is sent.
    if (!SafeArgument(user) || !SafeArgument(password) || !FormatCommand("PASS %s\r\n", password) ||
        !FormatCommand("USER %s\r\n", user)) {
        NoteLinkFailure("login", 0, "the credential cannot be sent (a line break, or too long)");
        return 0;
    }
    // The reply to USER does not count: the boot loader may refuse it and still take PASS,
    // unless it has gone silent.
    ExchangeCommand();
    if (!LinkOpen.load()) {
        NoteLinkFailure("login", 0);
        return 0;
    }
    FormatCommand("PASS %s\r\n", password);
    const int code = ExchangeCommand();
    if (code == kLoggedIn)
        return 1;
    NoteLinkFailure("login", code, code == 0 ? std::string() : "the credential was refused");
    return 0;
}

int SetType(int mode) {
    if (!LinkOpen.load() || (mode != 0 && mode != 1))
        return 0;
    FormatCommand("TYPE %s\r\n", mode == 0 ? "A" : "I");
    return Expect(kOk);
}

int SetMedia(int medium) {
    if (!LinkOpen.load() || (medium != 0 && medium != 1))
        return 0;
    FormatCommand("MEDIA %s\r\n", medium == 0 ? "FLSH" : "SDRM");
    return Expect(kOk);
}

int SetEnv(const char* name, const char* value) {
    if (!LinkOpen.load() || !SafeArgument(name))
        return 0;
    const bool with_value = value != nullptr && value[0] != '\0';
    if (with_value && !SafeArgument(value))
        return 0;
    const int fits = with_value ? FormatCommand("SETENV %s,%s\r\n", name, value)
                                : FormatCommand("SETENV %s\r\n", name);
    if (!fits)
        return 0;
    return Expect(kOk);
}

int GetEnv(const char* name) {
    if (!LinkOpen.load() || !SafeArgument(name))
        return 0;
    if (!FormatCommand("GETENV %s\r\n", name))
        return 0;
    return Expect(kOk);
}

int Reboot() {
    FormatCommand("REBOOT\r\n");
    SendControl(ReplyBuffer, std::strlen(ReplyBuffer));
    return 1;
}

}  // namespace qx
