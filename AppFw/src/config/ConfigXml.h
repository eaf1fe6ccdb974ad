#pragma once

#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/Exception.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/Util/XMLConfiguration.h>

// An XML configuration whose removals free what they remove. Poco's DOM hands every node taken
// out of a document to that document's auto-release pool, which empties only when the document
// goes; a live configuration never goes, so each removed setting (a subscription replaced or
// ended, a removed entry) stayed in memory for good.
class ConfigXml : public Poco::Util::XMLConfiguration {
  public:
    // The settings nest 9 levels deep. A document nested far deeper costs memory and time with the
    // square of its depth (every key spells the whole path, every line of a save is indented by
    // it): 20 000 levels in 140 KB took 1.7 GB and saved as 400 MB.
    static constexpr int kMaxDepth = 32;

    // A document nested deeper than its bound.
    class TooDeep : public Poco::DataFormatException {
      public:
        using Poco::DataFormatException::DataFormatException;
    };

    // Reads as XMLConfiguration::load does: no namespaces, whitespace between elements dropped.
    // Throws TooDeep at the first element past maxDepth, before the rest is read.
    static Poco::AutoPtr<ConfigXml> parse(Poco::XML::InputSource& source, unsigned long namePoolSize,
                                          int maxDepth = kMaxDepth);

  protected:
    void removeRaw(const std::string& key) override;
    ~ConfigXml() override = default;

  private:
    explicit ConfigXml(Poco::XML::Document* document);

    Poco::AutoPtr<Poco::XML::Document> _document;
};
