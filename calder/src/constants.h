// The web back end's shared constant texts: API paths, configuration keys, the pieces of TOLK
// and JSON texts, group names and the reply texts. Each is one read-only text; every unit that
// includes this header has its own identical copy.
#pragma once

#include <array>
#include <cstdint>

namespace zek::calder::constants {

// API paths of the configuration endpoints.
constexpr const char* CALDER_ABORT = "/config/abort";
constexpr const char* CALDER_ADDRESS = "/config/address";
constexpr const char* CALDER_AUTOLOGIN_URL = "/doAutoLogin";
constexpr const char* CALDER_BASIC_FIELDS_URL = "/config/basicFields";
constexpr const char* CALDER_BASIC_MESSAGES_URL = "/config/basicMessages";
constexpr const char* CALDER_CLEAN_CACHE = "/config/cleanCache";
constexpr const char* CALDER_CONN_STATUS = "/config/connectionstatus";
constexpr const char* CALDER_CONTROL_IP = "/config/ipControl";
constexpr const char* CALDER_COOKIE_TIME = "/config/cookieExpireTime";
constexpr const char* CALDER_DEFAULT_LIST_URL = "/config/defaultList";
constexpr const char* CALDER_EXCLUSIVE_MODE = "/config/exclusiveMode";
constexpr const char* CALDER_EX_SESSION_ID = "/config/exModeSessionId";
constexpr const char* CALDER_FS_CREATE_DIR = "/config/fs/makedir";
constexpr const char* CALDER_FS_INIT = "/config/fs/init";
constexpr const char* CALDER_FS_INIT_STAT = "/config/fs/initStat";
constexpr const char* CALDER_FS_LIST_FILE = "/config/fs/filelist";
constexpr const char* CALDER_FS_REMOVEFILE = "/config/fs/removefile";
constexpr const char* CALDER_FW_INFO = "/config/fs/fwInfo";
constexpr const char* CALDER_FW_UPDATE = "/receiver/utility/uploadfirmware";
constexpr const char* CALDER_FW_UPDATE_STATUS = "/receiver/utility/uploadFirmwareStatus";
constexpr const char* CALDER_GUEST_MANAGE = "/config/guest";
constexpr const char* CALDER_IFACE_STATUS = "/config/interface";
constexpr const char* CALDER_INFO_FILE = "/config/fs/fileinfo";
constexpr const char* CALDER_INTSALL_CERTIFICATE = "/config/installCertificate";
constexpr const char* CALDER_LOGIN_URL = "/doLogin";
constexpr const char* CALDER_LOGLEVEL_URL = "/config/loglevel";
constexpr const char* CALDER_LOGOUT_URL = "/doLogout";
constexpr const char* CALDER_LOGSYSTEM_URL = "/config/logsystem";
constexpr const char* CALDER_LOG_FILE_STORAGE = "/config/logFileStorage";
constexpr const char* CALDER_MEDIAPOINT_URL = "/config/mediapoint";
constexpr const char* CALDER_MESSAGES_URL = "/config/messages";
constexpr const char* CALDER_MESSAGE_LIST_URL = "/config/messageList";
constexpr const char* CALDER_MODEM_LIST_URL = "/config/basicModem";
constexpr const char* CALDER_MODEM_URL = "/config/modems";
constexpr const char* CALDER_MOUNTLIST = "/config/mountList";
constexpr const char* CALDER_MOVE_LOG = "/config/movelog";
constexpr const char* CALDER_PARAMETERS_URL = "/config/parameters";
constexpr const char* CALDER_POSITION_IN_TIME = "/config/positionInTime";
constexpr const char* CALDER_POSITION_IN_TIME_CACHE = "/config/positionInTime/cache";
constexpr const char* CALDER_POSITION_IN_TIME_CACHESIZE = "/config/positionInTime/cacheSize";
constexpr const char* CALDER_POSITION_IN_TIME_ENABLE = "/config/positionInTime/enable";
constexpr const char* CALDER_POSITION_IN_TIME_PERIOD = "/config/positionInTime/period";
constexpr const char* CALDER_POSITION_IN_TIME_STREAM = "/config/positionInTime/stream";
constexpr const char* CALDER_PREDEFINED_URL = "/config/predefined";
constexpr const char* CALDER_RECEIVER_CONFIG = "/config/receiverConfig";
constexpr const char* CALDER_RECEIVER_INFORMATION = "/receiver/information";
constexpr const char* CALDER_RESTART_NGINX = "/config/restartNginx";
constexpr const char* CALDER_SESSIONS_URL = "/config/sessions";
constexpr const char* CALDER_TECHDUMP = "/config/techdump";
constexpr const char* CALDER_TEMPLATE_LIST_URL = "/config/templateList";
constexpr const char* CALDER_USER_MANAGEMENT_URL = "/config/settings/users";
constexpr const char* CALDER_USER_STATUS = "/config/user";
constexpr const char* CALDER_VERSION_URL = "/config/version";
constexpr const char* CALDER_ZEK_DOWNLOAD = "/config/downloadZek";
constexpr const char* OPEN_SRC_LICENSES_URL = "/config/openSrcLicenses/info";
constexpr const char* CALDER_EXPORT_URL = "/export";
constexpr const char* CALDER_IMPORT_URL = "/import";

// URL prefixes.
constexpr const char* TEMPLATE_V2_PREFIX = "/api/v2";
constexpr const char* TEMPLATE_FULL_OPENPARAMS_PREFIX = "/api/v2/openparams";
constexpr const char* TEMPLATE_OPENPARAMS_PREFIX = "/openparams";
constexpr const char* TEMPLATE_MESSAGE_PREFIX = "/message";
constexpr const char* TEMPLATE_CONFIGURATION_PREFIX = "/config";
constexpr const char* TEMPLATE_MODEM_PREFIX = "/modem";
constexpr const char* TEMPLATE_EXPORT_PREFIX = "/export";
constexpr const char* TEMPLATE_IMPORT_PREFIX = "/import";
constexpr const char* TEMPLATE_TERMINAL_PREFIX = "/receiver/terminal";

// Configuration keys.
constexpr const char* OPEN_SRC_LICENSES_KEY = "folders.open_src_licenses";
constexpr const char* TOLK_LOG_FILE_CONF_KEY = "log.file_path";
constexpr const char* UPDATE_PATH_CONF_KEY = "update.folder";
constexpr const char* UPDATE_SIZE_THRESHOLD_CONF_KEY = "update.free";
constexpr const char* UPLOAD_LIMIT_LOCATION = "upload.limit";
constexpr const char* UPLOAD_RESERVE_CONF_KEY = "upload.reserve_mb";
constexpr const char* COOKIE_SECRET_CONF_KEY = "auth.cookie_secret";
constexpr const char* CONF_COOKIE_EXPIRE_TIME = "CookieExpireTime";
constexpr const char* USER_PERSISTENT_CONF_KEY = "files.users";
constexpr const char* IPS_CONTROL_FILE_CONF_KEY = "files.ips_ctrl";
constexpr const char* NGINX_START_SCRIPT_CONF_KEY = "files.nginx_script";
constexpr const char* NGINX_CHECK_CONF_KEY = "files.nginx_check";
constexpr const char* NGINX_CONF_CONF_KEY = "files.nginx_conf";
constexpr const char* NGINX_SSL_DIR_CONF_KEY = "folders.ssl";
constexpr const char* OPENSSL_TOOL_CONF_KEY = "tools.openssl";
constexpr const char* HTTP_PORT_CONF_KEY = "service.http_port";
constexpr const char* WS_PORT_CONF_KEY = "service.ws_port";
// The Unix sockets the front web server reaches the HTTP and WebSocket servers on, the group of its
// workers, whether the TCP ports listen too, and how often a door another program holds is tried.
constexpr const char* HTTP_SOCKET_CONF_KEY = "service.http_socket";
constexpr const char* WS_SOCKET_CONF_KEY = "service.ws_socket";
constexpr const char* SOCKET_GROUP_CONF_KEY = "service.socket_group";
constexpr const char* TCP_DOORS_CONF_KEY = "service.tcp";
constexpr const char* PORT_RETRY_CONF_KEY = "service.port_retry_ms";
constexpr const char* SYSTEM_LOG_DIR_CONF_KEY = "log.system_log_dir";
constexpr const char* SYSTEM_LOG_REGEX_CONF_KEY = "log.system_log_regex";
constexpr const char* SYSTEM_LOG_PASSWD_CONF_KEY = "log.system_log_passwd";
constexpr const char* SYSTEM_LOG_PASSPHRASE_FILE_CONF_KEY = "files.system_log_passphrase";
constexpr const char* TOLK_IP_CONF_KEY = "tolk.host";
constexpr const char* TOLK_PORT_CONF_KEY = "tolk.port";
constexpr const char* TOLK_MODEM_PORT_CONF_KEY = "tolk.modem_port";
constexpr const char* TOLK_EXCLUSIVE_PORT_CONF_KEY = "tolk.exclusive_port";
constexpr const char* TOLK_PASSWD_CONF_KEY = "tolk.passwd";
constexpr const char* TOLK_TIMEOUT_CONF_KEY = "tolk.timeout";
constexpr const char* TOLK_LOGIN_FREE_CONF_KEY = "tolk.login_free";
constexpr const char* BASIC_FIELDS_DIR_CONF_KEY = "folders.basic_fields";
constexpr const char* BASIC_MODEM_DIR_CONF_KEY = "folders.basic_modem";
constexpr const char* TEMPLATES_DIR_CONF_KEY = "folders.templates";
constexpr const char* MODEM_TEMPLATES_DIR_CONF_KEY = "folders.modem_templates";
constexpr const char* BASIC_MESSAGES_FILE_CONF_KEY = "folders.basic_messages";
constexpr const char* MESSAGE_TEMPLATES_DIR_CONF_KEY = "folders.message_templates";
constexpr const char* BASIC_MESSAGE_SET_FILE_CONF_KEY = "files.msg_set";
constexpr const char* TEMPLATE_PARAMETER_PERSISTENT_CONF_KEY = "files.params";
constexpr const char* TEMPLATE_MESSAGE_PERSISTENT_CONF_KEY = "files.messages";
constexpr const char* FREE_EVENT_PERSISTENT_CONF_KEY = "files.events";
constexpr const char* PASSWORD_LOCATION_CONF_KEY = "files.password_location";
constexpr const char* DEVICE_KEY_CONF_KEY = "files.device_key";
constexpr const char* DEVICE_LIFETIME_CONF_KEY = "auth.device_cookie_lifetime";
// The device cookie a login issues, and the one path it is sent back to (the login's).
constexpr const char* DEVICE_COOKIE = "Device";
constexpr const char* DEVICE_COOKIE_PATH = "/api/v2/openparams/doLogin";
constexpr std::int32_t DEFAULT_DEVICE_LIFETIME = 31536000;
constexpr const char* ADMIN_PASSWORD_CONF_KEY = "params.admin_password";
constexpr const char* EXPORT_FIELDS_JSON_FILE_KEY = "export.fields";

// No cookie secret is built in: without auth.cookie_secret the session tokens use a secret drawn
// from the system's random source once per process (Configurator::get_cookie_secret).
constexpr const char* DEFAULT_COOKIE_SECRET = "";
// The receiver link's own host when none is configured.
constexpr const char* DEFAULT_TOLK_IP = "localhost";
// Another model of the family (its Galileo E6 lock field is left out).
constexpr const char* STELLAN_TARN = "Stellan Tarn";

// Values.
constexpr const char* TOLK_DEF_LOGFILE_WILDCARD = "default/calder.log";
constexpr const char* USER_GROUP_SADMIN = "root";
constexpr const char* USER_GROUP_ADMIN = "admin";
// The session of the requests calder makes itself when the receiver link connects; no login has it.
constexpr const char* LINK_SESSION_ID = "vvkk";
constexpr const char* USER_GROUP_USER = "user";
constexpr const char* USER_GROUP_GUEST = "guest";

// Pieces of JSON, TOLK and tag texts.
constexpr const char* PATH_SEPARATOR = "/";
constexpr const char* DIR_SEPARATOR = "/";
constexpr const char* JSON_QUOTE = "\"";
constexpr const char* STRING_DOUBLE_QUOTES = "\"";
constexpr const char* DOUBLE_QUOTES = "\"";
constexpr const char* JSON_ARRAY_START = "[";
constexpr const char* JSON_ARRAY_END = "]";
constexpr const char* JSON_COLON = ":";
constexpr const char* JSON_EQUAL = "=";
constexpr const char* JSON_SPACE = " ";
constexpr const char* JSON_SEPARATOR = ", ";
constexpr const char* SPACE_STRING = " ";
constexpr const char* DELIMITER_COMMA = ",";
constexpr const char* LF_END_STRING = "\n";
constexpr const char* CR_END_STRING = "\r";
constexpr const char* R_STRING = "\r";
constexpr const char* TAB_END_STRING = "\t";
constexpr const char* EOC_STRING = "\r\n";
constexpr const char* CRLF_END_STRING = "\r\n";
constexpr const char* EOC_STRING_ON = ":on\r\n";
constexpr const char* CLOSE_PREAMBLE = "%";
constexpr const char* DELIMITER_PREAM = "%";
constexpr const char* DELIMITER_NUM = "_";
constexpr const char* DELIMITER_ROW_TABLE = "?";
constexpr const char* GET_DELIMITER = "?";
constexpr const char* DELIMITER_VALUE = ";";
constexpr const char* TOLK_TERMINATOR = ";";
constexpr const char* SOURCE_TABLE_ID = "NTABLE";
constexpr const char* STR_STRING_DATA = "STR";
constexpr const char* TERMINAL_IDENTIFIER = "TERMINAL";
constexpr const char* TERMINAL_END_IDENTIFIER = "TERMINALEND";
constexpr const char* TOLK_ARRAY_START = "{";
constexpr const char* TOLK_ARRAY_END = "}";
constexpr const char* TOLK_SEPARATOR = ",";
constexpr const char* TOLK_COLON = ":";
constexpr const char* TOLK_PLUS = "+";
constexpr const char* TOLK_NO_TIMEOUT = "-1";
constexpr const char* MINOR_STRING = "-";
constexpr const char* STRING_DASH = "-";
constexpr const char* STRING_TOKEN_SEPARATORS = ";:,";
constexpr const char* MODEM_ESCAPE = "|";
constexpr const char* HEX_STRING = "h";
constexpr const char* HTTP_QUOTE = "%22";
constexpr const char* HTTP_SPACE = "%20";
constexpr const char* BF_VAL_TRUE = "true";
constexpr const char* BF_VAL_FALSE = "false";
constexpr const char* TECHDUMP_PREAMBLE = "%CONFIGTECHDUMP_";
constexpr const char* TECHDUMP_COMMAND = "create,/support/techdump";
constexpr const char* TOLK_RESPONSE_ID = "RE";
constexpr const char* TOLK_ERROR_ID = "ER";
constexpr const char* CONFIG_FS_INIT_TAG = "CONFIGFSINIT_";
constexpr const char* CONFIG_FS_INIT_STAT_TAG = "CONFIGFSINITSTAT_";
constexpr const char* MESSAGE_SD = "rvs/SD";
constexpr const char* REMOVE_MSG_PREFIX = "remove,/msg/";
constexpr const char* CREATE_MSG_PREFIX = "create,/msg/";

// Definition-file words.
constexpr const char* JSON_TYPE_VALUE = "value";
constexpr const char* JSON_TYPE_KEY = "key";
constexpr const char* JSON_TYPE_IGNORE = "ignore";
constexpr const char* PROPR_NAME = "name";
constexpr const char* PROPR_FILE = "file";
constexpr const char* PROPR_PERIOD = "period";
constexpr const char* PROPR_PHASE = "phase";
constexpr const char* PROPR_COUNT = "count";
constexpr const char* PROPR_FLAGS = "flags";
constexpr const char* MESSAGE_NAME_NONE = "None";
constexpr const char* MESSAGE_NAME_USER_DEFINED = "User Defined";
constexpr const char* BF_ALT_PORT = "Port";
constexpr const char* BF_ALT_MSGDEF = "DefMsgSet";
constexpr const char* BF_ALT_PREMSGDEF = "PreDefMsgSet";
constexpr const char* BF_ALT_OMODE = "OMode";
constexpr const char* BF_ALT_CUR = "Cur";
constexpr const char* BF_ALT_FILE = "File";
constexpr const char* BF_TYPE_BOOL = "Boolean";
constexpr const char* BF_TYPE_INT = "Integer";
constexpr const char* BF_TYPE_FLOAT = "Float";
constexpr const char* BF_TYPE_MSG = "Message";
constexpr const char* BF_TYPE_STR = "String";
constexpr const char* BF_TYPE_QSTR_S = "QString";
constexpr const char* BF_TYPE_QSTR_F = "Qstring";
constexpr const char* BF_TYPE_A_BOOL = "[Boolean";
constexpr const char* BF_TYPE_A_INT = "[Integer";
constexpr const char* BF_TYPE_A_FLOAT = "[Float";
constexpr const char* BF_TYPE_A_MSG = "[Message";
constexpr const char* BF_TYPE_A_STR = "[String";
constexpr const char* BF_TYPE_A_LIST = "List";
constexpr const char* BF_TYPE_AA_LIST = "[List";
constexpr const char* BF_TYPE_DATE = "Date";
constexpr const char* BF_TYPE_TIME = "Time";
constexpr const char* BF_TYPE_ARRAY = "Array";
constexpr const char* BF_TYPE_OBJECT = "Object";

// Reply texts.
constexpr const char* CANNOT_SATISFY = "Cannot satisfy the request";
constexpr const char* SUCCESS = "Success";
constexpr const char* NO_CONTENT = "No content";
constexpr const char* PARTIAL_CONTENT = "Partial content";
constexpr const char* TIMEOUT_TEXT = "Timeout";
constexpr const char* BODY_EMPTY = "Body empty";
constexpr const char* INVALID_PARAMETERS = "Invalid parameters";
constexpr const char* INVALID_REQUEST = "Invalid request";
constexpr const char* INVALID_KEY_FOR = "Invalid key for: ";
constexpr const char* INVALID_CREDENTIAL_FOR = "Invalid credential for: ";
constexpr const char* INVALID_CREDENTIALS = "Invalid credentials";
constexpr const char* REQUEST_NOT_AUTHORIZED = "Request not authorized";
constexpr const char* TOKEN_UNDEFINED = "Token undefined";
constexpr const char* TOKEN_NOT_RECOGNIZED = "Token not recognized";
constexpr const char* CHANGE_PASSWORD = "Please change the password";
constexpr const char* REQUEST_ALREADY_PENDING = "Request already pending";
constexpr const char* WRONG_CURRENT_PASSWORD = "Wrong current password";
constexpr const char* INVALID_PERMISSION_FOR = "Invalid permission for: ";
constexpr const char* INVALID_URL_REQUESTED = "Invalid URL requested";
constexpr const char* EMPTY_URL = "Empty URL";
constexpr const char* INVALID_PERIOD = "Invalid period";
constexpr const char* CLIENT_REQUEST_NOT_FOUND = "Client request not found";
constexpr const char* NULL_JSON_REQUEST = "Attempt to add a client request with null JSON request";
constexpr const char* TIMER_START_ERROR = "Error starting timeout timer";
constexpr const char* NULL_REQUEST_START = "Cannot start nullptr request!";
constexpr const char* INVALID_FILE_REQUESTED = "Invalid file requested";
constexpr const char* FILE_NOT_FOUND = "File not found";
constexpr const char* FS_DEVICE_NOT_VALID = "File system device name is not valid";
constexpr const char* ALREADY_EXISTS = "A file or directory with that name already exists";
constexpr const char* CREATE_DIR_FAILED = "Failed to create directory";
constexpr const char* PATH_NOT_EXISTS = "Path not exists: ";
constexpr const char* FILE_ALREADY_MOVED = "File already moved";
constexpr const char* SOURCE_NOT_EXISTS = "Source file doesn't exists";
constexpr const char* CONFIG_DATA_NOT_FOUND = "Configuration data not found";
constexpr const char* FIRMWARE_NOT_VALID = "Firmware image is not valid";
constexpr const char* UNHANDLED_COMMAND = "Unhandled command";
constexpr const char* SSL_DIR_FAILED = "Cannot create directory ssl";
constexpr const char* NGINX_RESTART_FAILED = "Unable to restart NGINX";
constexpr const char* EXCLUSIVE_REJECTED = "Exclusive Mode rejected";
constexpr const char* EXCLUSIVE_DISABLED = "Exclusive Mode disabled";
constexpr const char* MESSAGE_NOT_EXIST = "Message does not exist";
constexpr const char* MESSAGE_EXISTS = "Message already exist";
constexpr const char* NO_MESSAGES = "No messages received";
constexpr const char* PARAMETERS_NOT_SUPPORTED = "All parameters are not supported";
constexpr const char* TOLK_RETURN_ERROR = "TOLK return error";
constexpr const char* UNEXPECTED_TOLK_RESPONSE = "Unexpected TOLK response";
constexpr const char* MODEM_RETURN_ERROR = "Modem return error";
constexpr const char* READ_ONLY_PARAMETER = "Read only parameter";
constexpr const char* WRITE_ONLY_PARAMETER = "Write only parameter";
constexpr const char* UNSAVED_VALUE = "Unable to save the value";
constexpr const char* NOT_ENOUGH_SPACE = "Not enough space";
constexpr const char* FILE_SIZE_EXCEEDS = "File size exceeds limit";
constexpr const char* EMPTY_LOGMEDIA = "Empty logmedia file";
constexpr const char* WRONG_1ST_PARAMETER = "wrong 1st parameter";
constexpr const char* WRONG_2ND_PARAMETER = "wrong 2nd parameter";
constexpr const char* ERROR_IN_COMMAND = "Error in Command";
constexpr const char* ERROR_IN_VALUE = "Error in Value";
constexpr const char* UNDER_DEVELOPMENT = "feature under development";

// Every reply text above as one table.
inline constexpr std::array REPLY_TEXTS{
    CANNOT_SATISFY,         SUCCESS,                  NO_CONTENT,             PARTIAL_CONTENT,
    TIMEOUT_TEXT,           BODY_EMPTY,               INVALID_PARAMETERS,     INVALID_REQUEST,
    INVALID_KEY_FOR,        INVALID_CREDENTIAL_FOR,   INVALID_CREDENTIALS,    REQUEST_NOT_AUTHORIZED,
    TOKEN_UNDEFINED,        TOKEN_NOT_RECOGNIZED,     CHANGE_PASSWORD,        REQUEST_ALREADY_PENDING,
    WRONG_CURRENT_PASSWORD, INVALID_PERMISSION_FOR,   INVALID_URL_REQUESTED,  EMPTY_URL,
    INVALID_PERIOD,         CLIENT_REQUEST_NOT_FOUND, NULL_JSON_REQUEST,      TIMER_START_ERROR,
    NULL_REQUEST_START,     INVALID_FILE_REQUESTED,   FILE_NOT_FOUND,         FS_DEVICE_NOT_VALID,
    ALREADY_EXISTS,         CREATE_DIR_FAILED,        PATH_NOT_EXISTS,        FILE_ALREADY_MOVED,
    SOURCE_NOT_EXISTS,      CONFIG_DATA_NOT_FOUND,    FIRMWARE_NOT_VALID,     UNHANDLED_COMMAND,
    SSL_DIR_FAILED,         NGINX_RESTART_FAILED,     EXCLUSIVE_REJECTED,     EXCLUSIVE_DISABLED,
    MESSAGE_NOT_EXIST,      MESSAGE_EXISTS,           NO_MESSAGES,            PARAMETERS_NOT_SUPPORTED,
    TOLK_RETURN_ERROR,      UNEXPECTED_TOLK_RESPONSE, MODEM_RETURN_ERROR,     READ_ONLY_PARAMETER,
    WRITE_ONLY_PARAMETER,   NOT_ENOUGH_SPACE,         FILE_SIZE_EXCEEDS,      EMPTY_LOGMEDIA,
    WRONG_1ST_PARAMETER,    WRONG_2ND_PARAMETER,      ERROR_IN_COMMAND,       ERROR_IN_VALUE,
    UNDER_DEVELOPMENT,      TOLK_RESPONSE_ID,         TOLK_ERROR_ID,          MESSAGE_SD,
    REMOVE_MSG_PREFIX,      CREATE_MSG_PREFIX};

// The receiver link's state texts, by link status (ConnectionAdapter::EConnectionStatus).
constexpr const char* LINK_RECEIVER_OFFLINE = "Receiver offline";
constexpr const char* LINK_STARTING_LOGIN = "Starting Login to TOLK";
constexpr const char* LINK_LOGGED_ON = "Logged on TOLK";
constexpr const char* LINK_CONNECTED = "Connected";
constexpr const char* LINK_MODEM_STARTED = "Started Modem connection steps";
constexpr const char* LINK_MODEM_FAILED = "Failed Modem connection steps";
constexpr const char* LINK_MODEM_NOT_READY = "Modem is not ready";
constexpr const char* LINK_MODEM_RESTORING = "Connection to Modem Failed, restoring value";
constexpr const char* LINK_CLOSED = "Closed connection to TOLK";
constexpr const char* LINK_PASSWORD_INCORRECT = "TOLK password incorrect";
constexpr const char* LINK_WRITE_ERROR = "Write to TOLK error";
constexpr const char* LINK_CONNECTION_ERROR = "TOLK connection error";
// The same texts as one table, in this order.
inline constexpr std::array LINK_STATUS_TEXTS{
    LINK_RECEIVER_OFFLINE, LINK_STARTING_LOGIN,  LINK_LOGGED_ON,       LINK_CONNECTED,
    LINK_MODEM_STARTED,    LINK_MODEM_FAILED,    LINK_MODEM_NOT_READY, LINK_MODEM_RESTORING,
    LINK_CLOSED,           LINK_PASSWORD_INCORRECT, LINK_WRITE_ERROR,  LINK_CONNECTION_ERROR};

// L-band messages and tracking parameters.
constexpr std::array<const char*, 3> lbandMessageNames{"rvs/S1", "rvs/S2", "rvs/LB"};
constexpr std::array<const char*, 12> lbandTrackingParameterNames{
    "sat_freq", "sat_srate", "sat_sid", "sat_scrv", "cur_freq", "sq",
    "snr",      "msg_age",   "rcv_sid", "service_enum", "ber", "lock"};
constexpr std::array<const char*, 4> lbandTrackingServiceTexts{"None", "OmniSTAR", "Vantel Live via L-Band",
                                                               "Unknown"};

}  // namespace zek::calder::constants
