/*
 * Checks that a private key and a certificate belong together, by having the openssl tool print
 * the public key of each and comparing the two texts. The command builders write one line with
 * quotes, splitCommand turns it into an argument list, and getCommandOutput runs it and keeps the
 * output. The object cannot be constructed without the tool.
 */
#include "SSLManager.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "Configurator.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/CommandRunner.h"

namespace cst = zek::calder::constants;

SSLManager::SSLManager(std::string privateKeyPath, std::string certificatePath)
    : m_privateKey(std::move(privateKeyPath)), m_certificate(std::move(certificatePath)) {
    // A program, not a board file: never under the root folder.
    m_tool = Configurator::instance().get_tree_value(cst::OPENSSL_TOOL_CONF_KEY);
    // With an error code a failed lookup counts as not found, so the caller has one exception type
    // to expect from this check.
    std::error_code ec;
    if (m_tool.empty() || !std::filesystem::exists(m_tool, ec)) {
        throw std::runtime_error("openssl tool: unable to find");
    }
}

std::string SSLManager::getPublicKeyFromPrivateKeyOpensslCommand(const std::string& passphrase) const {
    // The quotes are for splitCommand, which keeps a path with spaces as one argument. An empty
    // passphrase ends up as the argument pass: with nothing after it.
    return fmt::format("{} pkey -in \"{}\" -pubout -outform pem -passin pass:\"{}\"", m_tool, m_privateKey, passphrase);
}

std::string SSLManager::getPublicKeyFromCertificateOpensslCommand() const {
    return fmt::format("{} x509 -in \"{}\" -pubkey -noout -outform pem", m_tool, m_certificate);
}

// Splits at spaces outside quotes and drops the quotes: tool -in "a b" gives tool, -in and a b.
std::vector<std::string> SSLManager::splitCommand(const std::string& command) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument from a run of spaces: "" is kept as an empty argument, while
    // two spaces in a row add none.
    bool started = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (c == ' ' && !quoted) {
            if (started) args.push_back(current);
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    // The last argument has no space after it to close it.
    if (started) args.push_back(current);
    return args;
}

bool SSLManager::getCommandOutput(const std::string& command, std::string& output) {
    const auto argv = splitCommand(command);
    if (argv.empty()) {
        zek::log::error(ZEK_LOG_LOC, "Ex: {}", "empty command");
        return false;
    }
    const auto result = platform::commandRunner().captureProgram(argv);
    // A status of -1 is taken as a program that did not start; any other nonzero status is the
    // program's own failure. Either way output keeps its former content.
    if (result.status == -1) {
        zek::log::error(ZEK_LOG_LOC, "Ex: {}", "unable to start " + argv[0]);
        return false;
    }
    if (result.status != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Process exit with status: {}", result.status);
        zek::log::debug(ZEK_LOG_LOC, "Command: \"{}\"", command);
        return false;
    }
    output = result.output;
    zek::log::trace(ZEK_LOG_LOC, "Command: {}", command);
    zek::log::trace(ZEK_LOG_LOC, "Command output: {}", output);
    return true;
}

bool SSLManager::checkSSLPairMatch() {
    std::string fromKey;
    std::string fromCertificate;
    // Always an empty passphrase: a key that needs one cannot serve nginx unattended.
    if (!getCommandOutput(getPublicKeyFromPrivateKeyOpensslCommand(""), fromKey) ||
        !getCommandOutput(getPublicKeyFromCertificateOpensslCommand(), fromCertificate)) {
        zek::log::warn(ZEK_LOG_LOC, "Private Key or Certificate is invalid");
        return false;
    }
    // Both commands ask for the public key as PEM, so equal keys give equal text. The result is
    // false for a mismatch as well as for a file that could not be read.
    if (fromKey != fromCertificate) {
        zek::log::warn(ZEK_LOG_LOC, "Key and Certificate do not match");
        zek::log::trace(ZEK_LOG_LOC, "Private Key's Public Key: {}", fromKey);
        zek::log::trace(ZEK_LOG_LOC, "Certificate's Public Key: {}", fromCertificate);
        return false;
    }
    return true;
}
