#include "Calder.h"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "AdvancedBasicField/CasterMonitor.h"
#include "CHTTPManager.h"
#include "CModemManager.h"
#include "CWSManager.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "ImportExport/ImportExportManager.h"
#include "MessageManager.h"
#include "ParameterManager.h"
#include "ServerLoop.h"
#include "StartLeftovers.h"
#include "TOLKAdapter.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalManager.h"
#include "common.h"
#include "config/config.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"

namespace stdfs = std::filesystem;
namespace cst = zek::calder::constants;

namespace zek::rweb {

namespace {

std::string treeValue(const zek::config& config, const std::string& key) {
    return config.has_value(key) ? config.tree().get<std::string>(key, "") : std::string();
}

// Absolute, with "." and ".." resolved, without following links.
stdfs::path plain(const stdfs::path& path) {
    std::error_code ec;
    const auto absolute = stdfs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

bool holds(const stdfs::path& folder, const stdfs::path& inside) {
    const auto f = plain(folder);
    const auto i = plain(inside);
    auto fi = f.begin();
    auto ii = i.begin();
    for (; fi != f.end() && !fi->empty(); ++fi, ++ii) {
        if (ii == i.end() || *fi != *ii) {
            return false;
        }
    }
    return true;
}

// Why the update folder must not be removed; empty when it may.
std::string refusal(const zek::config& config, const stdfs::path& folder) {
    std::error_code ec;
    if (plain(folder) == plain("/") || plain(folder) == plain(platform::rooted("/"))) {
        return "it is the root folder";
    }
    if (stdfs::is_symlink(folder, ec)) {
        return "it is a symbolic link";
    }
    const std::string root = treeValue(config, "folders.root");
    if (!root.empty() && holds(folder, platform::rooted(root))) {
        return "it holds the root folder";
    }
    std::vector<std::string> kept{config.get_conf_path(), treeValue(config, cst::USER_PERSISTENT_CONF_KEY),
                                  treeValue(config, cst::PASSWORD_LOCATION_CONF_KEY),
                                  treeValue(config, cst::TOLK_LOG_FILE_CONF_KEY),
                                  treeValue(config, "log.path")};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].empty()) {
            continue;
        }
        // The configuration's own path is this machine's; the others are board paths.
        const std::string path = i == 0 ? kept[i] : platform::rooted(kept[i]);
        // Through links too: the kept file may be reached through one.
        const auto real = stdfs::weakly_canonical(path, ec);
        const auto realFolder = stdfs::weakly_canonical(folder, ec);
        if (holds(folder, path) || (!real.empty() && !realFolder.empty() && holds(realFolder, real))) {
            return "it holds " + path;
        }
    }
    return {};
}

}  // namespace

Calder::Calder(const zek::config& config, zek::calder::ServerThread::Ended ended)
    : m_config(config), m_ended(std::move(ended)) {}

Calder::~Calder() {
    stopManagers();
}

std::uint64_t Calder::raiseDescriptorLimit() {
    // Every WebSocket and every connection of the front server is a descriptor: the usual soft
    // limit of 1024 would run out long before memory does.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return 0;
    }
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            files = raised;
        }
    }
    return static_cast<std::uint64_t>(files.rlim_cur);
}

void Calder::prepareFolders(const zek::config& config) {
    // A board path, as the upload route takes it: under a root folder never one of this machine.
    const std::string configured = treeValue(config, cst::UPDATE_PATH_CONF_KEY);
    const std::string update = configured.empty() ? configured : platform::rooted(configured);
    std::error_code ec;
    if (!update.empty() && plain(update) != plain(platform::rooted("/tmp")) &&
        plain(update) != plain(stdfs::temp_directory_path(ec))) {
        const std::string why = refusal(config, update);
        if (!why.empty()) {
            zek::log::error(ZEK_LOG_LOC, "Unable to delete: {} : {}", update, "refused, " + why);
        } else {
            stdfs::remove_all(update, ec);
            if (ec) {
                zek::log::error(ZEK_LOG_LOC, "Unable to delete: {} : {}", update, ec.message());
            }
        }
    }
    for (const char* key : {cst::USER_PERSISTENT_CONF_KEY, cst::TOLK_LOG_FILE_CONF_KEY}) {
        const std::string file = treeValue(config, key);
        if (file.empty()) {
            continue;
        }
        const auto parent = stdfs::path(file).parent_path();
        if (!parent.empty() && !stdfs::exists(parent, ec)) {
            const platform::MadeFolder made = platform::makeFolder(parent.string(), 0755);
            if (!made.ok) {
                zek::log::error(ZEK_LOG_LOC, "Unable to create: {} : {}", parent.string(), made.line);
            }
        }
    }
}

void Calder::operator()() {
    Configurator& settings = Configurator::instance();
    settings.set_config(&m_config);
    zek::log::info(ZEK_LOG_LOC, "Receiver id: {}", settings.get_receiver_id());
    zek::log::info(ZEK_LOG_LOC, "Radio model: {}", zek::getModemModel());
    settings.addCertificate();
    // Before any server or writer of this run starts: its own temporaries share these patterns.
    start_leftovers::remove();
    CConfigurationManager::concludeInterruptedUpdate();
    settings.addSystemLogPassphrase();
    // libcurl's process-wide set-up, before any thread might fetch a caster page.
    ntrip::caster::monitor::HttpClient::initialiseLibrary();
    // Every definition and template is read before the link's thread starts: its replies and
    // messages land in them.
    TemplateManager::getInstance();
    // The receiver's settings stamp is a file of this board: one on another host is none of ours.
    std::string host, stamp;
    settings.get_string(cst::TOLK_IP_CONF_KEY, host, cst::DEFAULT_TOLK_IP);
    settings.get_string("tolk.changes_file", stamp, "");
    if (!stamp.empty() && (host == "127.0.0.1" || host == "localhost" || host == "::1")) {
        ReceiverChanges::instance().setPath(platform::rooted(stamp));
    }
    m_adapter = std::make_unique<TOLKAdapter>(m_linkIo, false);
    // The dispatcher and its managers are in place before the link's first connection, so the
    // connection handler's requests find them. Managers of types not built yet (4 modem) are
    // answered "Cannot find any request manager for N".
    m_dispatcher = std::make_unique<Dispatcher>(m_adapter.get());
    if (m_dispatcher->isInitialized()) {
        TemplateManager& templates = *m_dispatcher->templateManager;
        // In the order 0, 5, 6, 1, 3, 2, 4 as they are built; the exclusive terminal gets its link
        // when exclusive mode is switched on. The configuration manager records positions in time
        // through the message manager.
        auto* messages = new CMessageManager(templates, m_adapter.get());
        m_dispatcher->addManager(Template::ettMessage, messages);
        auto* configuration = new CConfigurationManager(templates, m_adapter.get(), messages);
        configuration->setDispatcher(m_dispatcher.get());
        m_dispatcher->addManager(Template::ettConfiguration, configuration);
        m_dispatcher->addManager(Template::ettImportExport,
                                 new CImportExportManager(templates, m_adapter.get(), m_dispatcher.get()));
        m_dispatcher->addManager(Template::ettParameter, new CParameterManager(templates, m_adapter.get()));
        m_dispatcher->addManager(Template::ettExclTerminal,
                                 new CExclusiveTerminalManager(templates, nullptr));
        m_dispatcher->addManager(Template::ettStdTerminal,
                                 new CStandardTerminalManager(templates, m_adapter.get()));
        m_dispatcher->addManager(Template::ettModem, new CModemManager(templates, m_adapter.get()));
    }
    const auto ended = [this](const std::string& why) {
        if (m_ended) {
            m_ended(why);
        }
    };
    m_linkThread = zek::calder::ServerThread(
        "receiver link", [this] { m_adapter->start(); }, ended);
    m_http = std::make_unique<CHTTPManager>(m_dispatcher.get());
    m_http->configureServer();
    m_httpThread = zek::calder::ServerThread(
        "HTTP server", [this] { m_http->start(); }, ended);
    if (m_dispatcher->isInitialized()) {
        m_wsManager = std::make_unique<CWSManager>(m_dispatcher.get());
        m_wsThread = zek::calder::ServerThread(
            "WebSocket server", [this] { m_wsManager->start(); }, ended);
    }
}

void Calder::endServer(const std::string& name) {
    if (name == "http" && m_http) {
        m_http->abandon();
    } else if (name == "ws" && m_wsManager) {
        m_wsManager->stop();
    } else if (name == "link" && m_adapter) {
        m_adapter->shutdown();
    }
}

void Calder::stopManagers() {
    for (auto* thread : {&m_httpThread, &m_wsThread, &m_linkThread}) {
        thread->stopping();
    }
    // No new HTTP or WebSocket requests while the rest stops.
    if (m_http) {
        m_http->stop();
    }
    if (m_httpThread.joinable()) {
        m_httpThread.join();
    }
    if (m_wsManager) {
        m_wsManager->stop();
    }
    if (m_wsThread.joinable()) {
        m_wsThread.join();
    }
    // The link's I/O thread runs the requests' finish notifications: it stops before the managers
    // they name are deleted.
    if (m_adapter) {
        m_adapter->shutdown();
    }
    if (m_linkThread.joinable()) {
        m_linkThread.join();
    }
    if (m_dispatcher) {
        m_dispatcher->stopDispatcher();
    }
    CConfigurationManager::stopUpdateWatch();
    m_dispatcher.reset();
    m_adapter.reset();
    // The per-session data is written while everything it uses still exists.
    TemplateManager::resetInstance();
}

}  // namespace zek::rweb
