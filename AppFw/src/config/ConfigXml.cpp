/*
 * Builds an XML configuration from a parse that stops as soon as elements nest too deep. Events
 * run from the SAX parser through the depth counter, then the whitespace filter, into the DOM
 * builder, so an element past the bound never becomes a node. The finished document is handed to
 * the configuration, which keeps its own reference to empty the document's release pool after each
 * removal.
 */
#include "config/ConfigXml.h"

#include <Poco/DOM/DOMBuilder.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/WhitespaceFilter.h>
#include <Poco/SAX/XMLFilterImpl.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/NamePool.h>

namespace {

// Counts the open elements on their way from the parser to the document builder.
class DepthBound : public Poco::XML::XMLFilterImpl {
  public:
    DepthBound(Poco::XML::XMLReader* parent, int maxDepth) : XMLFilterImpl(parent), _maxDepth(maxDepth) {}
    bool tooDeep() const { return _tooDeep; }

  protected:
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        // The root counts as 1, so with a bound of 32 the 32nd level passes and the 33rd throws.
        if (++_depth > _maxDepth) {
            _tooDeep = true;
            throw Poco::DataFormatException("nested deeper than " + std::to_string(_maxDepth) + " levels");
        }
        XMLFilterImpl::startElement(uri, localName, qname, attributes);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        --_depth;
        XMLFilterImpl::endElement(uri, localName, qname);
    }

  private:
    const int _maxDepth;
    int _depth = 0;
    // Stays set once the bound is hit; like the depth, it is not reset, so one object serves one
    // parse.
    bool _tooDeep = false;
};

}  // namespace

Poco::AutoPtr<ConfigXml> ConfigXml::parse(Poco::XML::InputSource& source, unsigned long namePoolSize,
                                          int maxDepth) {
    // What Poco's DOMParser puts together, with the depth counted before the builder.
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    DepthBound depth(&parser, maxDepth);
    Poco::XML::WhitespaceFilter whitespace(&depth);
    Poco::AutoPtr<Poco::XML::NamePool> names(new Poco::XML::NamePool(namePoolSize));
    Poco::XML::DOMBuilder builder(whitespace, names);
    Poco::AutoPtr<Poco::XML::Document> document;
    try {
        // The builder's result comes with a reference that the caller owns, which the AutoPtr
        // takes over without adding another.
        document = builder.parse(&source);
    } catch (const Poco::Exception&) {
        // The flag tells a depth stop from any other parse failure, which goes on unchanged.
        if (depth.tooDeep())
            throw TooDeep("nested deeper than " + std::to_string(maxDepth) + " levels");
        throw;
    }
    return Poco::AutoPtr<ConfigXml>(new ConfigXml(document));
}

ConfigXml::ConfigXml(Poco::XML::Document* document)
    : Poco::Util::XMLConfiguration(document), _document(document, true) {}

void ConfigXml::removeRaw(const std::string& key) {
    // Removal comes first: it fills the pool that the release then empties.
    Poco::Util::XMLConfiguration::removeRaw(key);
    // The pool holds only what removals took out, which nothing in the store points to any more.
    _document->autoReleasePool().release();
}
