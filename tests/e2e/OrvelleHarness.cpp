/*
 * Runs the stack that the end-to-end tests talk to: orvelle, nginx in front of it and, when asked
 * for, the status daemons, all on a root folder of the harness's own. start() makes the root,
 * adapts its configuration, starts orvelle and then nginx, and waits until a page answers through
 * both. It also keeps the command line, environment and make-root options it used, and the
 * restarts and remakeRoot() repeat the work from these, so they need an earlier start(). Every
 * HTTP exchange goes through request(), which the waiting loops use as their probe too.
 */
#include "OrvelleHarness.h"

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// libcurl may hand over a body in several pieces, so each is appended. Returning less than the
// piece's size would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t header(char* data, std::size_t size, std::size_t count, void* target) {
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
        // Cookies come one to a header: each is kept, a line each.
        if (name == "set-cookie" && headers.count(name) != 0)
            headers[name] += "\n" + value;
        else
            headers[name] = value;
    }
    return size * count;
}

}  // namespace

OrvelleHarness::OrvelleHarness() = default;

// nginx goes first, while orvelle is still there to answer what it has passed on. `_orvelle` is
// null when start() gave up before launching it. The root folder outlives the processes, because
// `_dir` is the first member declared and so the last destroyed.
OrvelleHarness::~OrvelleHarness() {
    stopNginx();
    stopStatusDaemons();
    if (_orvelle) {
        _orvelle->signal(SIGTERM);
        _orvelle->wait(std::chrono::seconds(30));
    }
}

void OrvelleHarness::stopNginx() {
    _nginx.stop();
}

// orvelle keeps running meanwhile. Each probe may itself take up to request()'s 60 s, so the call
// can last longer than the deadline.
bool OrvelleHarness::restartNginx(std::string& problem) {
    _nginx.stop();
    if (!_nginx.start(root(), "etc/nginx/nginx.conf", 0, problem, _orvelleEnv)) {
        problem = "nginx did not start again: " + problem;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // 401 is the answer wanted: the page was reached and asks for the login. A failed
        // connection gives status 0 and an error of nginx's another code, and both are tried
        // again.
        if (request("GET", "/config/", {}, {}, false).status == 401)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    problem = "the pages do not answer after nginx's restart: " + _nginx.output();
    return false;
}

// On failure whatever was already started stays in the members, and the destructor stops it.
bool OrvelleHarness::start(std::string& problem) {
    const std::string spawn = testsupport::findProgram("spawn-fcgi");
    const std::string nginx = testsupport::findProgram("nginx");
    if (spawn.empty() || nginx.empty()) {
        problem = "spawn-fcgi or nginx not found";
        return false;
    }
    const int port = testsupport::freeLoopbackPort();
    _serialdSocket = "@/zek-test/seriald/" + std::to_string(::getpid()) + "/" + std::to_string(port);
    // The front web server also listens for the web back end, which these tests do not start.
    std::vector<std::string> options = {"--orvelle-port", std::to_string(port), "--seriald-socket",
                                        _serialdSocket,   "--spc-tool",         SPC_TOOL_PATH};
    _apiPort = testsupport::freeLoopbackPort();
    options.insert(options.end(), {"--web-port", std::to_string(_apiPort)});
    for (const char* other : {"--http-port", "--ws-port"}) {
        options.push_back(other);
        options.push_back(std::to_string(testsupport::freeLoopbackPort()));
    }
    options.insert(options.end(), makeRootArgs.begin(), makeRootArgs.end());
    testsupport::makeRoot(root(), options);
    // Kept with the ports chosen above, so that remakeRoot() writes the same ones that the running
    // servers use.
    _makeRootOptions = options;
    // The file exists only once the root is made. A newline left at its end would count as part of
    // the password and spoil the digest.
    _password = testsupport::readFile(root() + "/etc/orvelle/admin_password");
    while (!_password.empty() && (_password.back() == '\n'))
        _password.pop_back();
    _url = "http://127.0.0.1:" + std::to_string(port);
    // The root's programs first, as run.sh starts it.
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"PATH", root() + "/usr/sbin:" + root() + "/usr/bin:" + (path ? path : "/usr/bin:/bin")}};
    env["APPLICATION_DIR"] = root() + "/home/root/application";
    // A test's values can replace PATH and APPLICATION_DIR set above, but not ZEK_ROOT, which is
    // set after them.
    for (const auto& [k, v] : extraEnv)
        env[k] = v;
    env["ZEK_ROOT"] = root();
    const std::string settings = root() + "/etc/orvelle/orvelle.js";
    std::vector<std::string> argv;
    if (httpApi) {
        // orvelle listens itself; nginx proxies the pages to it and still serves the browser files.
        const std::string own = std::to_string(testsupport::freeLoopbackPort());
        std::string text = testsupport::readFile(settings);
        const std::string api = "\"api\": \"fastcgi\",";
        // The setting must stand in the file in just this spelling: without a match find() gives
        // npos and replace() throws std::out_of_range.
        text.replace(text.find(api), api.size(),
                     "\"api\": \"http\", \"ip\": \"127.0.0.1\", \"port\": " + own + ",");
        testsupport::writeFile(settings, text);
        const std::string conf = root() + "/etc/orvelle/nginx-server.conf";
        std::string front = testsupport::readFile(conf);
        const std::string fastcgi = "include " + root() +
                                    "/etc/orvelle/fastcgi_params;\n    fastcgi_pass unix:" + root() +
                                    "/var/run/orvelle.sock;";
        const std::string proxy =
            "proxy_pass http://127.0.0.1:" + own +
            ";\n      proxy_set_header Host $http_host;\n      proxy_request_buffering off;";
        for (auto at = front.find(fastcgi); at != std::string::npos; at = front.find(fastcgi, at))
            front.replace(at, fastcgi.size(), proxy);
        // No upload progress is polled from orvelle's own server: the package goes straight to it.
        const std::string tracked =
            "auth_request /config/login-peek;\n    try_files /nonexistent @firmware_upload;";
        // This has to come before the erasing below, which would take away the auth_request line
        // that this block begins with, so that it would no longer be found.
        if (const auto at = front.find(tracked); at != std::string::npos)
            front.replace(at, tracked.size(), proxy);
        // orvelle's own server checks the login before it reads a body, which nginx streams to it.
        const std::string peek = "    auth_request /config/login-peek;\n";
        for (auto at = front.find(peek); at != std::string::npos; at = front.find(peek, at))
            front.erase(at, peek.size());
        testsupport::writeFile(conf, front);
        argv = {ORVELLE_PATH, "-c", settings};
    } else {
        // With -n spawn-fcgi does not fork but becomes orvelle, so the child's pid, signals and
        // exit code are orvelle's own.
        argv = {spawn, "-n", "-s", root() + "/var/run/orvelle.sock"};
        // nginx's workers run as www-data when the tests run as root: the socket is theirs alone then.
        if (::geteuid() == 0) {
            for (const char* a : {"-U", "www-data", "-G", "www-data", "-M", "0660"})
                argv.push_back(a);
        }
        // The "--" ends spawn-fcgi's own options; without it -c would be read as one of them.
        for (const std::string& a :
             {std::string("--"), std::string(ORVELLE_PATH), std::string("-c"), settings})
            argv.push_back(a);
    }
    _orvelleArgv = argv;
    _orvelleEnv = env;
    _orvelle = std::make_unique<testsupport::ChildProcess>(argv, env, root());
    // Its HTTPS listener for the web back end needs the pair that calder would make at its start.
    const std::string ssl = root() + "/home/root/config/calder/ssl";
    testsupport::ChildProcess pair({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ssl + "/nginx.key",
                                    "-out", ssl + "/nginx.crt", "-subj", "/CN=localhost", "-days", "1"},
                                   {}, root());
    // A timeout gives an empty optional, which differs from 0 just as a failing exit code does.
    // nginx reads the pair as it starts, so it must be complete by then.
    if (pair.wait(std::chrono::seconds(120)) != std::optional<int>(0)) {
        problem = "no certificate pair for nginx: " + pair.err();
        return false;
    }
    if (!_nginx.start(root(), "etc/nginx/nginx.conf", 0, problem, env)) {
        problem = "nginx did not start: " + problem;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (request("GET", "/config/", {}, {}, false).status == 401)
            return true;
        // A wait of zero only looks: it has a value once orvelle has ended. A stack that died is
        // thus reported at once, not after the full minute.
        if (_orvelle->wait(std::chrono::milliseconds(0)) || _nginx.ended())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    problem = "the stack did not answer: " + _orvelle->err() + _nginx.output();
    return false;
}

bool OrvelleHarness::restartOrvelle(int stopSignal, bool login) {
    _orvelle->signal(stopSignal);
    _orvelle->wait(std::chrono::seconds(30));
    // Closing a Unix socket leaves its file behind, and bind() refuses a path that exists. With
    // orvelle's own HTTP server there is no such file.
    if (!httpApi)
        std::filesystem::remove(root() + "/var/run/orvelle.sock");
    // The new process starts before the assignment destroys the old object, so the wait above is
    // what keeps the two from overlapping.
    _orvelle = std::make_unique<testsupport::ChildProcess>(_orvelleArgv, _orvelleEnv, root());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (request("GET", "/config/", {}, {}, login).status == (login ? 200 : 401))
            return true;
        if (_orvelle->wait(std::chrono::milliseconds(0)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool OrvelleHarness::startStatusDaemons(std::string& problem) {
    const std::string out = root() + "/tmp/status-daemons";
    std::filesystem::create_directories(out);
    // The socket name is the one make-root was given in start().
    _daemons = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{STATUS_DAEMONS_PATH, "--seriald-socket", _serialdSocket},
        std::map<std::string, std::string>{{"ZEK_ROOT", root()}}, out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The daemons count as ready once "serving" appears on their standard error.
        if (_daemons->err().find("serving") != std::string::npos)
            return true;
        if (_daemons->wait(std::chrono::milliseconds(0)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem = "status-daemons did not start: " + _daemons->err();
    return false;
}

// The reset makes a second call, such as the destructor's, do nothing.
void OrvelleHarness::stopStatusDaemons() {
    if (_daemons) {
        _daemons->signal(SIGTERM);
        _daemons->wait(std::chrono::seconds(30));
        _daemons.reset();
    }
}

// Each call has a fresh handle, so no cookie, connection or login carries over to the next. When
// the transfer fails, `status` stays 0.
OrvelleHarness::Reply OrvelleHarness::request(const std::string& method, const std::string& path,
                                              const std::string& body,
                                              const std::map<std::string, std::string>& headers, bool login,
                                              const std::string& password) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers)
        list = curl_slist_append(list, (k + ": " + v).c_str());
    // A whole URL names another server of the same nginx (the web back end's).
    const std::string address = path.rfind("http://", 0) == 0 ? path : _url + path;
    const std::string user = "admin:" + (password.empty() ? _password : password);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST gets its body set even when empty, so that a length of 0 is sent; a body given with
    // GET is ignored.
    if (method == "POST" || (method != "GET" && !body.empty())) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // The explicit size lets zero bytes through, as in a firmware package; otherwise libcurl
        // would stop at the first one. It does not copy the body, which must last until the
        // transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (login) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // libcurl uses the list without copying it, so it is freed only after the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

OrvelleHarness::Reply OrvelleHarness::rpc(const std::string& body, const std::string& contentType) {
    return request("POST", "/async/rpc", body, {{"Content-Type", contentType}});
}

// The password is not read again: password() still gives the one from start().
void OrvelleHarness::remakeRoot() {
    testsupport::makeRoot(root(), _makeRootOptions);
}
