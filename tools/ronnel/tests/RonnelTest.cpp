/*
 * Plays a modem on a pseudo-terminal and checks both the dialer's status and the exact commands it
 * sent. Tests start from the answers of a modem that accepts everything, then change or remove one
 * entry to reach a certain branch. Most call the dialer in-process through DialModem; the last one
 * starts the real program with the terminal as its standard input and output.
 */
#include "ronnel/Ronnel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "PtyPeer.h"

extern char** environ;

namespace {

const std::string kOk = "\r\nOK\r\n";

// A modem that answers each command from a table; commands not in it get no answer.
class DialModem {
  public:
    explicit DialModem(std::map<std::string, std::string> answers) : _answers(std::move(answers)) {
        // The handler keeps a pointer to this object, and an unknown command gets an empty string,
        // which stands for silence.
        _peer.respond(helpertest::answerCommands([this](const std::string& command) {
            const auto found = _answers.find(command);
            return found == _answers.end() ? std::string() : found->second;
        }));
    }
    int dial(const ronnel::Settings& settings) {
        // One duplicate serves as both input and output. Closing it afterwards leaves the peer's
        // own descriptor open.
        const int fd = ::dup(_peer.slaveFd());
        const int status = ronnel::dial(settings, fd, fd);
        ::close(fd);
        return status;
    }
    std::string received() const { return _peer.received(); }
    helpertest::PtyPeer& peer() { return _peer; }

  private:
    // Declared before the peer and so destroyed after it, because the peer's handler looks into
    // this table.
    std::map<std::string, std::string> _answers;
    helpertest::PtyPeer _peer;
};

std::map<std::string, std::string> willingModem() {
    // Keys are the commands without their carriage return. The rate after CONNECT shows that the
    // word need not stand alone.
    return {{"AT", kOk},
            {"ATE0V1", kOk},
            {"AT+CMEE=1", kOk},
            {"AT+CPIN?", "\r\n+CPIN: READY\r\n" + kOk},
            {"AT+CREG?", "\r\n+CREG: 0,1\r\n" + kOk},
            {"AT^SREG?", "\r\n^SREG: 0,0,1\r\n" + kOk},
            {"ATD*99#", "\r\nCONNECT 150000000\r\n"}};
}

ronnel::Settings dialling(const std::string& command = "ATD*99#") {
    ronnel::Settings settings;
    settings.dialCommand = command;
    return settings;
}

// Counts occurrences that do not overlap. The part must not be empty, or the search would not
// advance.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

TEST(RonnelTest, AWillingModemIsDialled) {
    DialModem modem(willingModem());
    EXPECT_EQ(modem.dial(dialling()), 0);
    EXPECT_EQ(modem.received(), "AT\rATE0V1\rAT+CMEE=1\rAT+CPIN?\rAT+CREG?\rATD*99#\r");
}

TEST(RonnelTest, AModemThatNeverSaysOkIsHungUp) {
    auto answers = willingModem();
    // "ERROR" contains no "OK", so the dialer listens a second time, then gives up and hangs up.
    answers["ATE0V1"] = "\r\nERROR\r\n";
    DialModem modem(answers);
    EXPECT_EQ(modem.dial(dialling()), 1);
    // The hang-up is sent without reading an answer, so the test waits until the peer has it
    // before comparing the whole text.
    EXPECT_TRUE(modem.peer().waitReceived("ATH0\r"));
    EXPECT_EQ(modem.received(), "AT\rATE0V1\r+++ATH0\r");
}

TEST(RonnelTest, CmeeWithoutOkStops) {
    auto answers = willingModem();
    // No entry means no answer: the exchange times out with an empty reply, and the dialer stops
    // without hanging up.
    answers.erase("AT+CMEE=1");
    DialModem modem(answers);
    EXPECT_EQ(modem.dial(dialling()), 1);
    EXPECT_EQ(modem.received(), "AT\rATE0V1\rAT+CMEE=1\r");
}

TEST(RonnelTest, SimErrorsThatLetTheDialGoOn) {
    struct Case {
        std::string reply;
        std::size_t queries;
    };
    // Accepted codes end the loop after one query, in either letter case. Codes 14, 19 and 5 and a
    // SIM that wants its PIN use up all three tries.
    for (const Case& c : {Case{"\r\n+CME ERROR: 10\r\n", 1}, Case{"\r\n+cme error: 11\r\n", 1},
                          Case{"\r\n+CME ERROR: 18\r\n", 1}, Case{"\r\n+CME ERROR: 14\r\n", 3},
                          Case{"\r\n+CME ERROR: 19\r\n", 3}, Case{"\r\n+CME ERROR: 5\r\n", 3},
                          Case{"\r\n+CPIN: SIM PIN\r\n" + kOk, 3}}) {
        auto answers = willingModem();
        answers["AT+CPIN?"] = c.reply;
        DialModem modem(answers);
        EXPECT_EQ(modem.dial(dialling()), 0) << c.reply;  // after the third try it goes on anyway
        EXPECT_EQ(count(modem.received(), "AT+CPIN?\r"), c.queries) << c.reply;
    }
}

TEST(RonnelTest, RegistrationStates) {
    struct Case {
        std::string reply;
        int status;
        std::size_t queries;
        bool dialled;
    };
    // States 1 and 5 dial at once and 3 stops without dialling. State 2, silence and a reply cut
    // short are asked three times and then dialled. In the short reply "+CREG: 0" the state's
    // offset falls on the line feed, which matches nothing.
    for (const Case& c :
         {Case{"\r\n+CREG: 0,1\r\n" + kOk, 0, 1, true}, Case{"\r\n+CREG: 2,5\r\n" + kOk, 0, 1, true},
          Case{"\r\n+CREG: 0,3\r\n" + kOk, 1, 1, false}, Case{"\r\n+CREG: 0,2\r\n" + kOk, 0, 3, true},
          Case{"", 0, 3, true}, Case{"\r\n+CREG: 0\r\n", 0, 3, true}}) {
        auto answers = willingModem();
        answers["AT+CREG?"] = c.reply;
        DialModem modem(answers);
        EXPECT_EQ(modem.dial(dialling()), c.status) << c.reply;
        EXPECT_EQ(count(modem.received(), "AT+CREG?\r"), c.queries) << c.reply;
        EXPECT_EQ(count(modem.received(), "ATD*99#\r"), c.dialled ? 1u : 0u) << c.reply;
    }
}

TEST(RonnelTest, CdmaAsksForSreg) {
    // The first reply has its 1 in the third number, the second its 5 in the second number; each
    // position must suffice alone.
    for (const std::string& reply : {std::string("^SREG: 0,0,1"), std::string("^SREG: 0,5,0")}) {
        auto answers = willingModem();
        answers["AT^SREG?"] = "\r\n" + reply + "\r\n" + kOk;
        DialModem modem(answers);
        ronnel::Settings settings = dialling();
        // Lower case on purpose: the technology name is compared without regard to case.
        settings.radioTechnology = "cdma";
        EXPECT_EQ(modem.dial(settings), 0);
        EXPECT_EQ(modem.received(), "AT\rATE0V1\rAT+CMEE=1\rAT+CPIN?\rAT^SREG?\rATD*99#\r") << reply;
    }
}

TEST(RonnelTest, AnEmptyDialCommandSendsOnlyCr) {
    auto answers = willingModem();
    DialModem modem(answers);
    EXPECT_EQ(modem.dial(dialling("")), 1);
    // The last carriage return is the empty dial command. It gets no "CONNECT", hence status 1.
    EXPECT_EQ(modem.received(), "AT\rATE0V1\rAT+CMEE=1\rAT+CPIN?\rAT+CREG?\r\r");

    answers["ATD*99#"] = "\r\nNO CARRIER\r\n";
    DialModem busy(answers);
    EXPECT_EQ(busy.dial(dialling()), 1);
}

TEST(RonnelTest, OptionsOverrideTheirVariables) {
    ::setenv("MX_DIAL_COMMAND", "ATD*98#", 1);
    ::setenv("MX_RADIO_TECHNOLOGY", "CDMA", 1);
    ::setenv("MX_DEBUG", "", 1);
    std::vector<std::string> args = {"ronnel", "--dial_command", "ATD*99***1#", "-d"};
    // The pointers lead into the strings of `args`, which must stay unchanged while they are in
    // use.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ronnel::Settings settings = ronnel::settingsFrom(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(settings.dialCommand, "ATD*99***1#");
    EXPECT_EQ(settings.radioTechnology, "CDMA");
    // Comes from "-d" alone, since an empty MX_DEBUG does not switch it on.
    EXPECT_TRUE(settings.debug);
    ::unsetenv("MX_DIAL_COMMAND");
    ::unsetenv("MX_RADIO_TECHNOLOGY");
    ::unsetenv("MX_DEBUG");
    // The second call sees just the program name, and with the variables gone everything falls
    // back to empty or false.
    settings = ronnel::settingsFrom(1, argv.data());
    EXPECT_EQ(settings.dialCommand, "");
    EXPECT_FALSE(settings.debug);
}

// The program itself, with the pty as its standard input and output.
TEST(RonnelTest, TheProgramDialsOnItsStandardInputAndOutput) {
    auto answers = willingModem();
    answers["ATD*98#"] = "\r\nCONNECT\r\n";
    DialModem modem(answers);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, modem.peer().slaveFd(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, modem.peer().slaveFd(), STDOUT_FILENO);
    std::vector<std::string> args = {RONNEL_PATH, "--dial_command", "ATD*98#"};
    // The child gets these variables and nothing else from the test's environment. The dial
    // command here differs from the option's, so seeing "ATD*98#" below proves that the option
    // wins.
    std::vector<std::string> env = {"MX_DIAL_COMMAND=ATD*99#", "ZEK_HELPER_WAIT_SCALE=0.01",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so 0 means success.
    ASSERT_EQ(::posix_spawn(&pid, RONNEL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(modem.received(), "AT\rATE0V1\rAT+CMEE=1\rAT+CPIN?\rAT+CREG?\rATD*98#\r");
}

}  // namespace
