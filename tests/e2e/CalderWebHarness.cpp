#include "CalderWebHarness.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {
using namespace std::chrono_literals;

// Returns what follows "key = " on the first line that begins so: admin_password = abc gives abc.
// Sections are ignored, so of two sections with the same key the earlier one answers. A missing
// key and an empty value both give an empty string.
std::string settingOf(const std::string& conf, const std::string& key) {
    std::istringstream in(testsupport::readFile(conf));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    }
    return {};
}
// Sets "key = value" in the INI section of a dotted key: the line replaced where the section has
// it, added at the section's end, or the section added.
void setSetting(const std::string& conf, const std::string& dotted, const std::string& value) {
    // The first dot divides section from key: update.free becomes [update] and free, and a.b.c
    // becomes [a] and b.c.
    const auto dot = dotted.find('.');
    const std::string section = "[" + dotted.substr(0, dot) + "]";
    const std::string key = dotted.substr(dot + 1);
    std::istringstream in(testsupport::readFile(conf));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The end of the file is the insertion point until a header after the wanted section gives a
    // nearer one.
    std::size_t at = lines.size();
    bool inSection = false, done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (!lines[i].empty() && lines[i][0] == '[') {
            // A header while inside the section means that it ends here without the key. Its index
            // is kept, so the new line goes in just before it, and inSection stays true for the
            // test below.
            if (inSection) {
                at = i;
                break;
            }
            inSection = lines[i] == section;
        } else if (inSection && lines[i].rfind(key + " =", 0) == 0) {
            // The match includes the " =", so setting free leaves a line such as free_space = 1
            // alone.
            lines[i] = key + " = " + value;
            done = true;
        }
    }
    if (!done) {
        // Both conditions hold just when the section was not found. If it is the file's last one,
        // inSection is still true and the key is simply appended at the end.
        if (!inSection && at == lines.size()) {
            lines.push_back(section);
            at = lines.size();
        }
        // With the lines [a], x = 1, [b] and the setting a.y, at is 2 and the new line lands
        // between x = 1 and [b].
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + " = " + value);
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    testsupport::writeFile(conf, text);
}
}  // namespace

// Both paths lie inside _dir, which must therefore be constructed before them. The permission is
// added to the folder's mode instead of replacing it, and execute without read lets others pass
// through without listing the folder.
CalderWebStack::CalderWebStack() : _root(_dir / "root"), _jar(_dir / "cookies.txt") {
    // nginx's workers (www-data, when the tests run as root) pass through to the root, where they
    // keep the request bodies they read; make-root opens the root itself to them.
    std::filesystem::permissions(_dir.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
}

// Works for a stack that never started, failed halfway or was stopped before, since stop() tests
// each process pointer before using it.
CalderWebStack::~CalderWebStack() { stop(); }

// ZEK_ROOT is set after the test's own variables are copied, so a test cannot point calder away
// from this stack's root by accident.
std::map<std::string, std::string> CalderWebStack::calderEnvironment() const {
    auto env = calderEnv;
    env["ZEK_ROOT"] = _root;
    return env;
}

// Tells missing, where the machine lacks the data or a program, from failed, where something did
// not start. The checks come first, so nothing has been created or launched when missing is
// returned.
CalderWebStack::Outcome CalderWebStack::start(std::string& problem) {
    const auto data = testsupport::sharedDataDir();
    if (!data && !builtInScenario) {
        problem = "shared data folder not found; set ZEK_SHARED_DATA";
        return Outcome::missing;
    }
    if (testsupport::findProgram("nginx").empty() || testsupport::findProgram("curl").empty()) {
        problem = "nginx or curl not found on PATH";
        return Outcome::missing;
    }
    // The ports are kept in members because they are needed twice: here they are written into the
    // root, and startProcesses() later gives the simulator the same two that calder's side was
    // told. A restart uses them again.
    _commandPort = testsupport::freeLoopbackPort();
    _sbfPort = testsupport::freeLoopbackPort();
    const int commandPort = _commandPort;
    const int sbfPort = _sbfPort;
    _webPort = testsupport::freeLoopbackPort();
    _httpPort = testsupport::freeLoopbackPort();
    _wsPort = testsupport::freeLoopbackPort();
    _tlsPort = testsupport::freeLoopbackPort();
    _url = "http://127.0.0.1:" + std::to_string(_webPort);
    std::vector<std::string> options = {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                        std::to_string(sbfPort), "--shell-port",
                                        std::to_string(testsupport::freeLoopbackPort()), "--tcp-password", "e2e-pw",
                                        "--web-port", std::to_string(_webPort), "--http-port",
                                        std::to_string(_httpPort), "--ws-port", std::to_string(_wsPort),
                                        "--tls-port", std::to_string(_tlsPort)};
    if (!shippedHelloWait)
        options.insert(options.end(), {"--tls-hello-wait", "10000"});
    options.insert(options.end(), makeRootArgs.begin(), makeRootArgs.end());
    if (!productRadio.empty()) options.insert(options.end(), {"--radio", productRadio});
    testsupport::makeRoot(_root, options);
    const std::string conf = _root + "/etc/calder/calder.conf";
    // Edits the file makeRoot has just written, so it must follow that call, and it must precede
    // calder's launch, which is given this file.
    for (const auto& [key, value] : calderSettings) setSetting(conf, key, value);
    return startProcesses(problem);
}

// Does not build the root again: the configuration, the stored data and the logs of the earlier
// run stay, and so do the ports and the URL.
bool CalderWebStack::restartStack(std::string& problem) {
    stop();
    return startProcesses(problem) == Outcome::started;
}

// Each process is awaited before the one that needs it is launched. On a failure the processes
// already running are left as they are; stop(), which the destructor calls too, ends them.
CalderWebStack::Outcome CalderWebStack::startProcesses(std::string& problem) {
    const auto data = testsupport::sharedDataDir();
    const std::string conf = _root + "/etc/calder/calder.conf";
    const int commandPort = _commandPort;
    const int sbfPort = _sbfPort;
    std::vector<std::string> source = {"--pace", "1"};
    // data may be empty with the built-in scenario, so it is dereferenced in the other case alone,
    // for which start() has checked it.
    if (!builtInScenario)
        source.insert(
            source.end(),
            {"--replay", *data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", "--replay-streams",
             // As run.sh replays it: the log has no VelCovGeodetic, without which no
             // geodetic velocity (VG) goes out and the web position stays "No Solution".
             "--derive-velcov-geodetic"});
    // Drops the pace as well, so moduleArgs alone describe what the simulator does.
    if (builtInScenario)
        source.clear();
    source.insert(source.end(), moduleArgs.begin(), moduleArgs.end());
    _sim = startModuleSim(GNSS_SIM_PATH, _dir.path(), commandPort, sbfPort,
                          moduleControlPort > 0 ? moduleControlPort : -1, source);
    if (!_sim->waitForOutput("gnss-module-sim: ready", 30s)) {
        problem = "the module simulator did not start: " + _sim->err();
        return Outcome::failed;
    }
    if (!radioModel.empty()) {
        // The link under the root's dev folder is where the rest of the stack finds the radio;
        // what the radio receives is recorded in the file that radioReceived() reads.
        std::vector<std::string> argv = {RADIO_SIM_PATH, "--model", radioModel, "--link", _root + "/dev/ttyRadio",
                                         "--record", _dir / "radio-received"};
        argv.insert(argv.end(), radioArgs.begin(), radioArgs.end());
        _radio = std::make_unique<testsupport::ChildProcess>(argv, std::map<std::string, std::string>{}, _dir.path());
        if (!_radio->waitForOutput("radio-sim: ", 30s)) {
            problem = "the stand-in radio did not start: " + _radio->err();
            return Outcome::failed;
        }
    }
    _brandel = std::make_unique<BrandelUnderTest>(_root);
    _brandel->extraEnv = brandelEnv;
    if (!_brandel->start(_dir.path())) {
        problem = "Brandel did not start: " + _brandel->output();
        return Outcome::failed;
    }
    // calder, then nginx, as run.sh starts them.
    const std::string out = _dir / "calder";
    std::filesystem::create_directories(out);
    // A restart's calder appends to the log of the one before.
    const auto logins = [this] {
        const std::string log = calderLog();
        std::size_t n = 0;
        for (auto at = log.find("Receiver link logged in"); at != std::string::npos;
             at = log.find("Receiver link logged in", at + 1))
            ++n;
        return n;
    };
    // Must be counted before the launch. If the log already holds two logins, the loop below waits
    // for a third; counted afterwards, the new login could be included, and the loop would wait
    // for one that does not come.
    const std::size_t before = logins();
    _calder = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{CALDER_PATH, "--config", conf}, calderEnvironment(), out);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (logins() <= before) {
        // A wait of 0 ms only asks whether calder has ended, so a crash at start is reported at
        // once and not after two minutes.
        if (std::chrono::steady_clock::now() > deadline || _calder->wait(0ms)) {
            problem = "calder did not log in to Brandel: " + calderLog() + _calder->err();
            return Outcome::failed;
        }
        std::this_thread::sleep_for(100ms);
    }
    // A login to Brandel does not show that the servers listen yet, so the two ports and the two
    // sockets nginx uses are awaited separately.
    if (!waitAccepting(_httpPort, 60s, _calder.get()) || !waitAccepting(_wsPort, 60s, _calder.get()) ||
        !waitSockets(60s)) {
        problem = "calder's servers do not listen: " + calderLog();
        return Outcome::failed;
    }
    // nginx serves HTTPS with the pair calder makes at its start.
    const auto pairDeadline = std::chrono::steady_clock::now() + 60s;
    // The two files may appear one after the other, so both are required before nginx is started
    // with them.
    while (!std::filesystem::exists(sslDir() + "/nginx.crt") || !std::filesystem::exists(sslDir() + "/nginx.key")) {
        if (std::chrono::steady_clock::now() > pairDeadline) {
            problem = "calder made no certificate pair: " + calderLog();
            return Outcome::failed;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (!_nginx.start(_root, "etc/nginx/nginx.conf", _webPort, problem)) {
        if (problem.empty()) problem = "nginx not found on PATH";
        return Outcome::failed;
    }
    return Outcome::started;
}

// Replaces calder alone; nginx, Brandel and the simulators run on. whileStopped is called when the
// old process has ended and the new one does not exist, so it may change files calder would
// otherwise hold or overwrite. The signal can be chosen to try other ways of stopping.
bool CalderWebStack::restartCalder(std::string& problem, const std::function<void()>& whileStopped,
                                   int stopSignal) {
    const auto loggedIn = [&] {
        const std::string log = calderLog();
        std::size_t n = 0;
        for (auto at = log.find("Receiver link logged in"); at != std::string::npos;
             at = log.find("Receiver link logged in", at + 1)) {
            ++n;
        }
        return n;
    };
    // A test may have killed calder itself already; the wait then finds the process ended and the
    // restart goes on.
    _calder->signal(stopSignal);
    if (!_calder->wait(30s)) {
        problem = "calder did not stop";
        return false;
    }
    if (whileStopped) whileStopped();
    // Counted after the old process has ended and whileStopped has run, so neither can add a login
    // that would be mistaken for the new one.
    const std::size_t before = loggedIn();
    _calder = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{CALDER_PATH, "--config", _root + "/etc/calder/calder.conf"}, calderEnvironment(),
        _dir / "calder");
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (loggedIn() <= before) {
        if (std::chrono::steady_clock::now() > deadline || _calder->wait(0ms)) {
            problem = "calder did not log in again: " + calderLog() + _calder->err();
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (!waitAccepting(_wsPort, 60s, _calder.get()) || !waitAccepting(_httpPort, 60s, _calder.get()) ||
        !waitSockets(60s)) {
        problem = "calder's servers do not listen again: " + calderLog();
        return false;
    }
    return true;
}

// A path that does not exist yet counts as no socket and raises no exception, so polling may begin
// before calder has created either.
bool CalderWebStack::waitSockets(std::chrono::seconds limit) {
    // nginx reaches calder on these.
    return eventually(
        [&] {
            return std::filesystem::is_socket(_root + "/var/run/calder/http.sock") &&
                   std::filesystem::is_socket(_root + "/var/run/calder/ws.sock");
        },
        limit);
}

// Stops in the reverse of the starting order, so no process loses one it relies on while still at
// work. Each gets SIGTERM and a limited time to finish; the reset afterwards lets a later start
// begin with empty pointers and makes a second call harmless.
void CalderWebStack::stop() {
    _nginx.stop();
    if (_calder) {
        _calder->signal(SIGTERM);
        _calder->wait(30s);
        _calder.reset();
    }
    if (_brandel && _brandel->running()) _brandel->stop();
    _brandel.reset();
    if (_radio) {
        _radio->signal(SIGTERM);
        _radio->wait(10s);
        _radio.reset();
    }
    if (_sim) {
        _sim->signal(SIGTERM);
        _sim->wait(10s);
        _sim.reset();
    }
}

// Reads the file, not the running calder, and takes the bare key: free, where calderSettings has
// update.free.
std::string CalderWebStack::calderSetting(const std::string& key) const {
    return settingOf(_root + "/etc/calder/calder.conf", key);
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero, and once more after the last sleep. A call can thus outlast the limit by some 200 ms and
// the time the condition itself takes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}
std::string CalderWebStack::radioReceived() const { return testsupport::readFile(_dir / "radio-received"); }

std::string CalderWebStack::adminPassword() const {
    return settingOf(_root + "/etc/calder/calder.conf", "admin_password");
}

// The log spans all calders run on this root, so a text found in it may stem from an earlier one.
// The waits for a login therefore compare counts.
std::string CalderWebStack::calderLog() const {
    return testsupport::readFile(_root + "/home/root/log/calder/calder.log");
}

// Runs one curl per request. A status of 0 means that no answer came, and problem then says why.
// The head and body files are shared by all calls, so requests on one stack must not overlap.
CalderWebStack::Reply CalderWebStack::request(const std::string& method, const std::string& path,
                                              const std::string& body, const std::vector<std::string>& args,
                                              bool withCookie) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "60", "-D", _dir / "head.txt", "-o",
                                     _dir / "body.txt", "-w", "%{http_code}", "-X", method, _url + path};
    if (withCookie) {
        // The jar is both read and written, so a session cookie set by one answer goes out with
        // the next request and can be found by cookie().
        argv.insert(argv.end(), {"-b", _jar, "-c", _jar});
    }
    // POST and PUT carry data even when the body is empty, so they go out with a Content-Length of
    // 0. curl takes data beginning with @ as a file name, so a body must not start with it.
    if (!body.empty() || method == "POST" || method == "PUT") {
        argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // If curl fails it may write neither file, and those of the request before would then pass for
    // this one's answer.
    std::filesystem::remove(_dir / "head.txt");
    std::filesystem::remove(_dir / "body.txt");
    testsupport::ChildProcess curl(argv, {}, _dir.path());
    Reply reply;
    const auto exit = curl.wait(120s);
    if (exit == std::optional<int>(0)) {
        // The leading zero keeps stol from throwing on empty output and changes nothing else: 0200
        // is read as decimal 200.
        reply.status = std::stol("0" + curl.out());
    } else {
        reply.problem =
            exit ? "curl ended with " + std::to_string(*exit) + ": " + curl.err() : "curl did not end";
    }
    reply.headers = testsupport::readFile(_dir / "head.txt");
    reply.body = testsupport::readFile(_dir / "body.txt");
    return reply;
}

// Logs in with the password found in calder's configuration, then changes it to newPassword in the
// session just opened. Both passwords are pasted into JSON unescaped, so they must not contain
// quotes or backslashes.
bool CalderWebStack::login(std::string& problem, const std::string& newPassword) {
    const std::string password = adminPassword();
    auto reply = request("POST", "/api/v2/openparams/doLogin",
                         R"({"user":"admin","password":")" + password + "\"}");
    // A refusal names itself; a missing answer needs what curl and calder said to be understood.
    const auto failure = [&](const std::string& step) {
        const std::string log = calderLog();
        return step + ": " + std::to_string(reply.status) + " " + reply.body + reply.problem +
               "\ncalder's log ends: " + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    };
    // A 200 alone is not enough: without a cookie in the jar the next request would have no
    // session.
    if (reply.status != 200 || cookie().empty()) {
        problem = failure("login");
        return false;
    }
    reply = request("PUT", "/api/v2/config/settings/users",
                    R"({"admin":{"old":")" + password + R"(","new":")" + newPassword + R"(","confirm":")" +
                        newPassword + "\"}}");
    if (reply.status != 200) {
        problem = failure("password change");
        return false;
    }
    return true;
}

// Returns name=value, ready to follow "Cookie: " in a request, or an empty string when the jar has
// no such cookie. The expiry field is not looked at.
std::string CalderWebStack::cookie(const std::string& name) const {
    // Netscape cookie file: domain, flag, path, secure, expiry, name, value (tab-separated).
    std::istringstream in(testsupport::readFile(_jar));
    std::string line;
    while (std::getline(in, line)) {
        // curl marks HttpOnly cookies by putting these ten characters before the domain. They are
        // cut off first, or the next line would drop the cookie as a comment.
        if (line.rfind("#HttpOnly_", 0) == 0) line = line.substr(10);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
        // getline yields no field after a trailing tab, so a cookie with an empty value has six
        // fields and is passed over as if absent.
        if (fields.size() >= 7 && fields[5] == name)
            return name + "=" + fields[6];
    }
    return {};
}

}  // namespace e2e
