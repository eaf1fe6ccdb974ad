#pragma once

#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/Util/XMLConfiguration.h>

// An XML configuration whose removals free what they remove. Poco's DOM hands every node taken
// out of a document to that document's auto-release pool, which empties only when the document
// goes; a live configuration never goes, so each removed setting (a subscription replaced or
// ended, a removed entry) stayed in memory for good.
class ConfigXml : public Poco::Util::XMLConfiguration {
  public:
    // Reads as XMLConfiguration::load does: no namespaces, whitespace between elements dropped.
    static Poco::AutoPtr<ConfigXml> parse(Poco::XML::InputSource& source, unsigned long namePoolSize);

  protected:
    void removeRaw(const std::string& key) override;
    ~ConfigXml() override = default;

  private:
    explicit ConfigXml(Poco::XML::Document* document);

    Poco::AutoPtr<Poco::XML::Document> _document;
};
