// Checks that a private key and a certificate belong together: the openssl tool (tools.openssl)
// gives the public key of each, and the two must be equal. One object per check.
#pragma once

#include <string>
#include <vector>

class SSLManager {
  public:
    // Throws std::runtime_error "openssl tool: unable to find" when tools.openssl names nothing
    // that exists.
    SSLManager(std::string privateKeyPath, std::string certificatePath);

    std::string getPublicKeyFromPrivateKeyOpensslCommand(const std::string& passphrase) const;
    std::string getPublicKeyFromCertificateOpensslCommand() const;
    // Runs the command without a shell; true when it ended with status 0, its standard output in
    // output.
    static bool getCommandOutput(const std::string& command, std::string& output);
    // A command text as arguments: split at blanks outside double-quoted stretches, the quotes
    // that open and close a stretch dropped.
    static std::vector<std::string> splitCommand(const std::string& command);
    bool checkSSLPairMatch();

  private:
    std::string m_privateKey;
    std::string m_certificate;
    std::string m_tool;
};
