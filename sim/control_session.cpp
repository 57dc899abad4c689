/*
 * Plays the server side of an FTP-like control connection, with faults put in on request. Run
 * reads a line at a time, checks its form and passes the verb to Dispatch; the handlers reply
 * through Answer, where a configured fault can replace, delay or withhold the reply. A handler
 * returns false to end the session, and Run then returns m_end. An upload needs USER, PASS and
 * PORT before STOR, which fills a Sink through ReceiveData. Login, medium and announced port take
 * effect only once the intended reply has gone out.
 */
#include "sim/control_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/time_scale.h"
#include "platform/wake.h"
#include "sim/line_reader.h"
#include "sim/memory_boot.h"

namespace qx::sim {
namespace {

std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(' ', at);
        if (end == std::string::npos)
            end = s.size();
        if (end > at)
            out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Compares without an early exit, so the time taken does not tell how much of a guess was
// right.
bool SameSecret(const std::string& a, const std::string& b) {
    // A difference in length counts on its own, because the missing bytes below read as 0 and
    // would match real zero bytes.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0;
        const unsigned char y = i < b.size() ? b[i] : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

// Reply texts for injected codes, so that a wrong code still reads like a boot loader's line.
std::string CodeLine(int code) {
    const char* text = "Requested action not taken.";
    switch (code / 100) {
        case 1:
            text = "Please wait.";
            break;
        case 2:
            text = "Command okay.";
            break;
        case 3:
            text = "More information needed.";
            break;
        case 4:
            text = "Service not available, try again later.";
            break;
    }
    return std::to_string(code) + " " + text;
}

// The boot loader's commands: in strict mode the only words it takes, exactly so written.
bool BootLoaderVerb(const std::string& word) {
    for (const char* verb :
         {"USER", "PASS", "TYPE", "MEDIA", "SETENV", "GETENV", "PORT", "STOR", "REBOOT"}) {
        if (word == verb)
            return true;
    }
    return false;
}

// Why a line of one of those commands is not in the boot loader's form: "VERB ARGUMENTS" with
// one blank between words and none after the last, REBOOT alone. nullptr when it is; a missing
// argument is for the command to answer.
const char* StrictFormFault(const std::string& verb, const std::string& line) {
    if (verb == "REBOOT")
        return line == "REBOOT" ? nullptr : "REBOOT takes no argument";
    // "USER " has 5 characters, one more than its verb, and passes with an empty argument; "USER x
    // " has 7 and is refused for its last blank.
    if (line.find("  ") != std::string::npos ||
        (line.size() > verb.size() + 1 && line.back() == ' ')) {
        return "the words are not separated by single blanks";
    }
    return nullptr;
}

// A line a broken boot loader might send: bytes with no code, a NUL among them.
constexpr char kGarbageBytes[] = "\x7f\xfe\x00#!garbage\x01\x1b[2J\xff";
// The length is given because the string would otherwise end at the embedded NUL; the 1 taken off
// is the literal's own terminator.
const std::string kGarbageLine(kGarbageBytes, sizeof kGarbageBytes - 1);

}  // namespace

ControlSession::ControlSession(ServiceContext* context, platform::Socket socket)
    : m_ctx(context), m_socket(socket) {}

// Abort may have closed the socket already; closing the same number twice could hit a descriptor
// that another thread has opened since.
ControlSession::~ControlSession() {
    if (m_open)
        platform::CloseSocket(m_socket);
}

// The lines go to the transcript before the send, so a reply shows there even when the client is
// gone. They leave in one buffer, each with its own CR LF.
bool ControlSession::SendLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) {
        m_ctx->transcript->Outgoing(l);
        bytes += l;
        bytes += "\r\n";
    }
    return platform::SendAll(m_socket, bytes.data(), bytes.size(), kDataIdleMs) == 1;
}

bool ControlSession::Say(const std::string& line) {
    if (!SendLines({line})) {
        m_end = SessionEnd::kClientGone;
        return false;
    }
    return true;
}

void ControlSession::Abort(bool reset) {
    if (reset) {
        // Lingering for zero seconds makes the close send a reset and throw away unsent data,
        // where the other branch shuts the connection down in order.
        linger l{1, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
        shutdown(m_socket, SHUT_RDWR);
    }
    platform::CloseSocket(m_socket);
    m_open = false;
    m_end = SessionEnd::kFault;
}

void ControlSession::DrainSilently() {
    // Keeps the connection open and answers nothing, until the client gives up.
    LineReader reader(m_socket, kControlIdleMs);
    std::string line;
    for (;;) {
        LineStatus st = reader.Next(&line);
        if (st == LineStatus::kClosed || st == LineStatus::kIdle)
            break;
        if (st == LineStatus::kLine || st == LineStatus::kHasNul) {
            m_ctx->transcript->Incoming(line);
        }
    }
    m_end = SessionEnd::kFault;
}

void ControlSession::Trickle(int period_ms) {
    // A boot loader that keeps the line alive without ever answering: a bare line end every
    // period, the client's lines read meanwhile, until it goes or the idle limit passes.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlIdleMs);
    // At least 1 ms, since a short period may scale down to 0 and leave no wait between the line
    // ends.
    const int64_t period = std::max<int64_t>(platform::ScaledMs(period_ms), 1);
    // The reader's idle limit is the period, so an idle result is the moment to send one empty
    // line; a line from the client leads to a new wait instead.
    LineReader reader(m_socket, period);
    std::string line;
    while (std::chrono::steady_clock::now() < give_up) {
        const LineStatus st = reader.Next(&line);
        if (st == LineStatus::kClosed)
            break;
        if (st == LineStatus::kLine || st == LineStatus::kHasNul) {
            m_ctx->transcript->Incoming(line);
        } else if (st == LineStatus::kIdle && !SendLines({""})) {
            break;
        }
    }
    m_end = SessionEnd::kFault;
}

// Sends the reply of a step unless a fault is due there. In the result, alive says whether the
// session goes on and as_intended whether the given lines were sent; handlers that grant something
// wait for the second. {true, false} means that an injected code or garbage went out instead and
// the client may carry on.
ControlSession::Answered ControlSession::Answer(const std::string& step,
                                                const std::vector<std::string>& lines,
                                                const std::string& exact_step) {
    // The steps of a STOR also answer to a name narrowed by its target ("STOR:mtd4").
    std::string exact = exact_step;
    if (exact.empty() && !m_target.empty() && (step == "STOR" || step == "120" || step == "226"))
        exact = step + ":" + m_target;
    auto fault = exact.empty() ? m_ctx->faults->Reach(step) : m_ctx->faults->Reach(step, exact);
    if (!fault) {
        if (!SendLines(lines)) {
            m_end = SessionEnd::kClientGone;
            return {false, false};
        }
        return {true, true};
    }
    switch (fault->action) {
        case FaultAction::kCode:
            if (!Say(CodeLine(fault->code)))
                return {false, false};
            return {true, false};
        case FaultAction::kGarbage:
            if (!Say(kGarbageLine))
                return {false, false};
            return {true, false};
        case FaultAction::kSilent:
            DrainSilently();
            return {false, false};
        case FaultAction::kTrickle:
            // For a trickle, and for the delay below, code holds milliseconds instead of a reply
            // code.
            Trickle(fault->code);
            return {false, false};
        case FaultAction::kDelay:
            if (!PauseScaled(fault->code) || !SendLines(lines)) {
                m_end = SessionEnd::kClientGone;
                return {false, false};
            }
            return {true, true};
        case FaultAction::kReset:
            Abort(true);
            return {false, false};
        // The actions left, among them those that ReceiveData acts on, close the control
        // connection without a reply.
        default:
            Abort(false);
            return {false, false};
    }
}

// Logs the reason and replies directly, without asking the fault table, so no injected fault can
// take the place of these refusals.
bool ControlSession::Refuse(const std::string& why, const std::string& reply) {
    m_ctx->transcript->Note("refused: " + why);
    return Say(reply);
}

bool ControlSession::PauseScaled(int64_t ms) {
    return platform::InterruptibleSleep(std::chrono::milliseconds(platform::ScaledMs(ms)));
}

SessionEnd ControlSession::Run() {
    const std::string greeting =
        "220 " + m_ctx->options->prompt + " boot loader file service ready.";
    if (!Answer("greeting", greeting).alive)
        return m_end;

    LineReader reader(m_socket, kControlIdleMs);
    std::string line;
    for (;;) {
        switch (reader.Next(&line)) {
            case LineStatus::kClosed:
                return SessionEnd::kClientGone;
            case LineStatus::kIdle:
                m_ctx->transcript->Incoming("(idle; connection closed)");
                Say("421 Timeout.");
                return SessionEnd::kIdle;
            case LineStatus::kTooLong:
                m_ctx->transcript->Incoming("(line too long; discarded)");
                if (!Say("500 Line too long."))
                    return m_end;
                continue;
            case LineStatus::kHasNul:
                m_ctx->transcript->Incoming(line);
                if (!Say("501 NUL byte in command."))
                    return m_end;
                continue;
            case LineStatus::kLine:
                break;
        }
        // Without a blank, space is npos: the whole line becomes the word and args stays empty.
        // Just the first blank splits, so "STOR a mtd4" gives "STOR" and "a mtd4".
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
        // The password is masked however the verb is written, since "pass" is taken too outside
        // strict mode.
        m_ctx->transcript->Incoming(Upper(word) == "PASS" ? "PASS ****" : line);
        if (Strict()) {
            if (!reader.LastEndedInCrLf()) {
                if (!Refuse("the line ends in LF alone", "500 Command line must end in CR LF."))
                    return m_end;
                continue;
            }
            // A word that is no command skips the form check, so that Dispatch answers it with 500
            // and not 501.
            const char* fault = BootLoaderVerb(word) ? StrictFormFault(word, line) : nullptr;
            if (fault != nullptr) {
                if (!Refuse(fault, "501 Syntax error in parameters or arguments."))
                    return m_end;
                continue;
            }
        }
        if (!Dispatch(Strict() ? word : Upper(word), args))
            return m_end;
    }
}

bool ControlSession::Dispatch(const std::string& verb, const std::string& args) {
    if (verb == "USER")
        return OnUser(args);
    if (verb == "PASS")
        return OnPass(args);
    // Stands before QUIT and the login check, so in strict mode words such as QUIT, NOOP or EPRT
    // get 500 whether or not the client has logged in.
    if (Strict() && !BootLoaderVerb(verb)) {
        m_ctx->transcript->Note("refused: not a command of the boot loader");
        return Say("500 Unknown command.");
    }
    if (verb == "QUIT") {
        Say("221 Goodbye.");
        m_end = SessionEnd::kQuit;
        return false;
    }
    if (!m_loggedIn)
        return Say("530 Please login with USER and PASS.");
    if (verb == "TYPE")
        return OnType(args);
    if (verb == "MEDIA")
        return OnMedia(args);
    if (verb == "SETENV")
        return OnSetEnv(args);
    if (verb == "GETENV")
        return OnGetEnv(args);
    if (verb == "PORT")
        return OnPort(args, false);
    if (verb == "EPRT")
        return OnPort(args, true);
    if (verb == "STOR")
        return OnStor(args);
    if (verb == "REBOOT")
        return OnReboot();
    if (verb == "NOOP")
        return Say("200 NOOP ok.");
    if (verb == "SYST")
        return Say("215 UNIX Type: L8");
    if (verb == "PWD")
        return Say("257 \"/\" is the current directory.");
    if (verb == "CWD") {
        return Say(args == "/" ? "250 Directory successfully changed."
                               : "550 Failed to change directory.");
    }
    return Say("500 Unknown command.");
}

bool ControlSession::OnUser(const std::string& args) {
    // A new USER drops an earlier login, so a PASS has to follow before the next transfer.
    m_loggedIn = false;
    m_userGiven = !args.empty();
    m_user = args;
    if (!m_userGiven)
        return Answer("USER", "501 User name required.").alive;
    return Answer("USER", "331 Password required.").alive;
}

bool ControlSession::OnPass(const std::string& args) {
    if (!m_userGiven)
        return Answer("PASS", "503 Login with USER first.").alive;
    const std::string& expected = m_ctx->options->credential;
    // Both compared in full, whatever the first result, for the same reason as SameSecret.
    const bool user_ok = SameSecret(m_user, expected);
    const bool pass_ok = SameSecret(args, expected);
    if (!(user_ok && pass_ok)) {
        m_userGiven = false;
        return Answer("PASS", "530 Login incorrect.").alive;
    }
    auto a = Answer("PASS", "230 Login successful.");
    // If a fault replaced the 230, the client was told something else, so the login does not
    // count.
    m_loggedIn = a.as_intended;
    return a.alive;
}

bool ControlSession::OnType(const std::string& args) {
    const std::string t = Strict() ? args : Upper(args);
    if (t != "A" && t != "I")
        return Answer("TYPE", "504 Type not supported.").alive;
    return Answer("TYPE", "200 Type set to " + t + ".").alive;
}

bool ControlSession::OnMedia(const std::string& args) {
    const std::string m = Strict() ? args : Upper(args);
    if (m != "FLSH" && m != "SDRM")
        return Answer("MEDIA", "504 Unknown medium.").alive;
    auto a = Answer("MEDIA", "200 Medium set to " + m + ".");
    // A replaced reply leaves the medium as it was. The 1 for SDRM is what OnStor tests to send an
    // upload into memory.
    if (a.as_intended)
        m_media = m == "SDRM" ? 1 : 0;
    return a.alive;
}

bool ControlSession::OnSetEnv(const std::string& args) {
    // Only the first comma splits, so "a,b,c" sets a to "b,c". Without a comma the whole text is
    // the name and the value is empty.
    const auto comma = args.find(',');
    const std::string name = args.substr(0, comma);
    const std::string value = comma == std::string::npos ? "" : args.substr(comma + 1);
    if (!BootEnvironment::ValidName(name)) {
        return Answer("SETENV", "501 Bad variable name.").alive;
    }
    auto a = Answer("SETENV", "200 Variable " + name + " set.");
    if (a.as_intended)
        m_ctx->environment->Set(name, value);
    return a.alive;
}

bool ControlSession::OnGetEnv(const std::string& args) {
    // Built before the name is checked, so a fault can be tied to one variable whatever the answer
    // will be.
    const std::string exact_step = "GETENV:" + args;
    if (!BootEnvironment::ValidName(args)) {
        return Answer("GETENV", {"501 Bad variable name."}, exact_step).alive;
    }
    auto value = m_ctx->environment->Get(args);
    if (!value)
        return Answer("GETENV", {"550 No such variable."}, exact_step).alive;
    // Two lines: the name and value without a reply code in front, then the 200 that ends the
    // answer.
    return Answer("GETENV", {args + " " + *value, "200 Command okay."}, exact_step).alive;
}

bool ControlSession::OnPort(const std::string& args, bool extended) {
    PortTarget target;
    const int parsed =
        extended ? ParseEprtArgument(args, &target) : ParsePortArgument(args, &target, Strict());
    if (!parsed)
        return Answer("PORT", "501 Syntax error in parameters.").alive;
    // A careful server connects back only to the client it is talking to, never to a third host
    // named in the command.
    platform::Endpoint peer;
    if (!platform::PeerAddress(m_socket, &peer) || peer.address != target.address) {
        // An earlier announcement is dropped too, so a STOR after this refusal gets 425 and does
        // not use the old target.
        m_port.reset();
        return Answer("PORT", "500 Illegal PORT command.").alive;
    }
    auto a =
        Answer("PORT", std::string(extended ? "200 EPRT" : "200 PORT") + " command successful.");
    if (a.as_intended) {
        m_port = target;
    } else {
        m_port.reset();
    }
    return a.alive;
}

// Picks one of three destinations: with a partition the flash, without one the memory when the
// medium is SDRM, otherwise a file. The argument checks come first, so an unknown partition is
// answered 501 even if no port was announced.
bool ControlSession::OnStor(const std::string& args) {
    const auto words = Words(args);
    if (words.empty() || words.size() > 2) {
        return Answer("STOR", "501 Syntax: STOR name [partition].").alive;
    }
    const int partition = words.size() == 2 ? PartitionIndex(words[1]) : -1;
    if (words.size() == 2 && partition < 0)
        return Answer("STOR", "501 Unknown partition " + words[1] + ".").alive;
    // mtd2 holds what the recovery never writes; a STOR without partition goes into memory.
    if (Strict() && partition == 2)
        return Refuse("mtd2 is not written by a recovery", "553 Partition mtd2 is not writable.");
    if (Strict() && words.size() == 1 && m_media != 1) {
        return Refuse("STOR without a partition outside MEDIA SDRM",
                      "501 STOR names its partition unless the medium is SDRM.");
    }
    const bool to_memory = words.size() == 1 && m_media == 1;
    // Only the file branch stores under the name the client gave, so only there is it checked.
    if (words.size() == 1 && !to_memory && !SafeStoreName(words[0]))
        return Answer("STOR", "553 File name not allowed.").alive;
    // Set before the replies that follow, so their fault names can carry the target, and cleared
    // at the end so that later commands do not.
    m_target = partition >= 0 ? words[1] : to_memory ? "memory" : "file";
    bool alive;
    if (!m_port)
        alive = Answer("STOR", "425 Use PORT first.").alive;
    else if (partition >= 0)
        alive = StorePartition(partition);
    else if (to_memory)
        alive = StoreMemory();
    else
        alive = StoreFile(words[0]);
    m_target.clear();
    return alive;
}

namespace {

class FileWriterSink : public ControlSession::Sink {
  public:
    explicit FileWriterSink(FlashStore::Writer* w) : m_w(w) {}
    void Append(const char* data, size_t n) override { m_w->Append(data, n); }
    void DropTail(size_t n) override { m_w->DropTail(n); }
    uint64_t Size() const override { return m_w->Size(); }

  private:
    FlashStore::Writer* m_w;
};

class MemorySink : public ControlSession::Sink {
  public:
    void Append(const char* data, size_t n) override { bytes.insert(bytes.end(), data, data + n); }
    // The clamp keeps the unsigned subtraction from wrapping: dropping 1024 from 500 bytes leaves
    // 0.
    void DropTail(size_t n) override { bytes.resize(bytes.size() - std::min(n, bytes.size())); }
    uint64_t Size() const override { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

}  // namespace

bool ControlSession::StorePartition(int partition) {
    const std::string name = "mtd" + std::to_string(partition);
    const int64_t erase_ms = m_ctx->options->erase_ms;
    if (m_ctx->options->notice_120) {
        // Rounded up to whole seconds: 2500 ms gives 3499 / 1000 = 3, and 3000 ms gives 3 as well.
        const int64_t secs = (erase_ms + 999) / 1000;
        if (!Answer("120", "120 service ready in " + std::to_string(secs) + " secs").alive) {
            return false;
        }
    }
    if (!PauseScaled(erase_ms))
        return false;
    auto a = Answer("STOR", "150 Opening BINARY mode data connection for " + name + ".");
    // With a replaced 150 no transfer starts, and the announced port stays for the next STOR.
    if (!a.as_intended)
        return a.alive;

    FlashStore::Writer writer;
    m_ctx->store->Begin(name, &writer);
    FileWriterSink sink(&writer);
    const DataEnd end = ReceiveData(&sink, kMaxStoredFile);
    // What arrived before a cut, a stall or an overrun is committed too, so the partition may hold
    // part of an image; without a data connection nothing is.
    if (end != DataEnd::kRefused && end != DataEnd::kNoConnection)
        writer.Commit();
    return AnswerDataEnd(end, "226 Transfer complete, " + std::to_string(sink.Size()) +
                                  " bytes written to " + name + ".");
}

bool ControlSession::StoreFile(const std::string& name) {
    auto a = Answer("STOR", "150 Opening BINARY mode data connection for " + name + ".");
    if (!a.as_intended)
        return a.alive;
    FlashStore::Writer writer;
    m_ctx->store->Begin(name, &writer);
    FileWriterSink sink(&writer);
    const DataEnd end = ReceiveData(&sink, kMaxStoredFile);
    // Unlike a partition, a file is committed only when it came in whole.
    if (end == DataEnd::kComplete)
        writer.Commit();
    return AnswerDataEnd(
        end, "226 Transfer complete, " + std::to_string(sink.Size()) + " bytes stored.");
}

bool ControlSession::StoreMemory() {
    // Each busy answer uses up one of the configured ones, across connections.
    int left = m_ctx->busy_left.load();
    // A failed exchange reloads left, so the loop ends either at 0, with no busy answer due, or
    // with one claimed and left still at its old value. With 2 configured, two uploads get the 550
    // and the third goes on.
    while (left > 0 && !m_ctx->busy_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0)
        return Answer("STOR", "550 Memory busy, try again.").alive;
    if (m_ctx->options->notice_120) {
        if (!Answer("120", "120 service ready in 1 secs").alive)
            return false;
    }
    auto a = Answer("STOR", "150 Opening BINARY mode data connection for memory.");
    if (!a.as_intended)
        return a.alive;

    MemorySink sink;
    const DataEnd end = ReceiveData(&sink, kMaxMemoryImage);
    if (end != DataEnd::kComplete)
        return AnswerDataEnd(end, "");

    std::string why;
    if (!ValidateRecordStream(sink.bytes, &why)) {
        std::ofstream(m_ctx->store->Dir() / "memory.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.bytes.data()),
                   static_cast<std::streamsize>(sink.bytes.size()));
        return Answer("226", "451 Image rejected: " + why + ".").alive;
    }
    // The client gets two answers: this one for the transfer and, after the image has been run,
    // the step "final" for the flash writing. If a fault replaces this one, the image is not run.
    auto done = Answer(
        "226", "226 Transfer complete, " + std::to_string(sink.bytes.size()) + " bytes in memory.");
    if (!done.as_intended)
        return done.alive;

    MemoryBootConfig config;
    config.flash_dir = m_ctx->store->Dir();
    config.sector_double = m_ctx->options->sector_double;
    config.faults = m_ctx->options->flash_faults;
    // A value set with SETENV wins over the configured one.
    config.mtd0_range = m_ctx->environment->Get("mtd0").value_or(m_ctx->options->mtd0);
    const MemoryBootOutcome outcome = RunMemoryBoot(sink.bytes, config);
    std::string final_line;
    if (outcome.ran && outcome.program_result == 0) {
        final_line = "200 Flash written.";
    } else if (outcome.ran) {
        final_line = "550 Flash writing failed.";
    } else {
        final_line = "550 Image did not run: " + outcome.error + ".";
    }
    return Answer("final", final_line).alive;
}

bool ControlSession::OnReboot() {
    auto a = Answer("REBOOT", "200 Rebooting.");
    if (!a.alive)
        return false;
    if (!a.as_intended)
        return true;
    Abort(false);
    // Has to follow Abort, which sets kFault.
    m_end = SessionEnd::kReboot;
    return false;
}

// Connects to the announced address and feeds the sink until the client closes, which is the sole
// mark of a complete transfer. More than cap bytes, silence for kDataIdleMs or a receive error
// ends it early with a reset. The sink may then hold part of the data, and the caller decides what
// becomes of it.
ControlSession::DataEnd ControlSession::ReceiveData(Sink* sink, uint64_t cap) {
    auto fault = m_ctx->faults->Reach("data", "data:" + m_target);
    // kCode is only a filler for the case without a fault. Codes, delays and other actions not
    // named in this function leave the transfer untouched.
    const FaultAction action = fault ? fault->action : FaultAction::kCode;
    if (fault && action == FaultAction::kRefuse)
        return DataEnd::kRefused;

    platform::Socket data = platform::TcpSocket();
    if (data < 0)
        return DataEnd::kNoConnection;
    // From the address the client reached us on, as the gateway's own data connection would.
    platform::Endpoint local;
    if (platform::LocalAddress(m_socket, &local)) {
        // Port 0 lets the system choose the local port. A failed bind is not fatal; the connection
        // then leaves from an address the system picks.
        local.port = 0;
        platform::Bind(data, local);
    }
    const platform::Endpoint to = platform::MakeAddress(m_port->address, m_port->port);
    // An announcement is good for one transfer, as in FTP.
    m_port.reset();
    if (!platform::ConnectTimed(data, to, kConnectBackMs)) {
        platform::CloseSocket(data);
        return DataEnd::kNoConnection;
    }
    auto abort_data = [&] {
        linger l{1, 0};
        setsockopt(data, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        platform::CloseSocket(data);
    };
    if (fault && action == FaultAction::kCutStart) {
        abort_data();
        return DataEnd::kCut;
    }
    // cap + 1 means no cut. With a cap of 100 the loop reads up to 101 bytes, and the byte too
    // many trips the test for kTooBig, which stands before the test against cut_at.
    const uint64_t cut_at = fault && action == FaultAction::kCutMiddle ? kCutMiddleBytes : cap + 1;
    char buf[65536];
    for (;;) {
        if (sink->Size() > cap) {
            abort_data();
            return DataEnd::kTooBig;
        }
        if (sink->Size() >= cut_at) {
            abort_data();
            return DataEnd::kCut;
        }
        const platform::Wait w = platform::WaitReadable(data, kDataIdleMs);
        if (w != platform::Wait::kReady) {
            abort_data();
            return w == platform::Wait::kTimeout ? DataEnd::kStalled : DataEnd::kCut;
        }
        // At least 1, as sizes from cut_at up have left the loop already, so a result of 0 below
        // comes from the client closing and not from an empty request.
        const uint64_t room = std::min<uint64_t>(sizeof buf, cut_at - sink->Size());
        const long n = platform::Receive(data, buf, static_cast<size_t>(room));
        if (n < 0) {
            abort_data();
            return DataEnd::kCut;
        }
        if (n == 0)
            break;
        sink->Append(buf, static_cast<size_t>(n));
    }
    // An upload shorter than kCutMiddleBytes ends before the cut is reached and is cut here. For
    // kCutEnd the last 1024 bytes are taken back, as if they had not arrived.
    if (fault && (action == FaultAction::kCutEnd || action == FaultAction::kCutMiddle)) {
        if (action == FaultAction::kCutEnd)
            sink->DropTail(1024);
        abort_data();
        return DataEnd::kCut;
    }
    platform::CloseSocket(data);
    return DataEnd::kComplete;
}

// The outcomes are all answered under the step name 226, so a fault set there applies to failed
// transfers as well. A failed transfer does not by itself end the control connection.
bool ControlSession::AnswerDataEnd(DataEnd end, const std::string& done_line) {
    switch (end) {
        case DataEnd::kComplete:
            return Answer("226", done_line).alive;
        case DataEnd::kRefused:
        case DataEnd::kNoConnection:
            return Answer("226", "425 Can't open data connection.").alive;
        case DataEnd::kTooBig:
            return Answer("226", "552 Exceeded storage allocation.").alive;
        case DataEnd::kStalled:
        case DataEnd::kCut:
            break;
    }
    return Answer("226", "426 Connection closed; transfer aborted.").alive;
}

}  // namespace qx::sim
