#include "config/ConfigXml.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/SAX/XMLReader.h>

Poco::AutoPtr<ConfigXml> ConfigXml::parse(Poco::XML::InputSource& source, unsigned long namePoolSize) {
    Poco::XML::DOMParser parser(namePoolSize);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, true);
    Poco::AutoPtr<Poco::XML::Document> document = parser.parse(&source);
    return Poco::AutoPtr<ConfigXml>(new ConfigXml(document));
}

ConfigXml::ConfigXml(Poco::XML::Document* document)
    : Poco::Util::XMLConfiguration(document), _document(document, true) {}

void ConfigXml::removeRaw(const std::string& key) {
    Poco::Util::XMLConfiguration::removeRaw(key);
    // The pool holds only what removals took out, which nothing in the store points to any more.
    _document->autoReleasePool().release();
}
