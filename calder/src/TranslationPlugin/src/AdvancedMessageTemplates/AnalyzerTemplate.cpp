/*
 * Builds the spectrum analyzer template around a single decoder. Incoming message bytes reach
 * BBSamplesMessage::setValue, which stores them as text, and a later render reads that text
 * through getRapidJsonValue. Rendering does no conversion of its own.
 */
#include "AdvancedMessageTemplates/AnalyzerTemplate.h"

#include "AdvancedBasicField/PropertyFunctions.h"
#include "common.h"

std::shared_ptr<Template> AnalyzerTemplate::constructTemplate(const std::string& name) {
    return computed::makeTemplate<AnalyzerTemplate>(name, AnalyzerProperty::constructProperty("Analyzer"));
}

std::shared_ptr<AnalyzerProperty> AnalyzerProperty::constructProperty(const std::string& name) {
    auto property = std::make_shared<AnalyzerProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    message::functions::addProperty("BBSamples", std::make_shared<BBSamplesMessage>(), property, permission);
    return property;
}

void BBSamplesMessage::setValue(std::vector<unsigned char>& body) {
    BasicMessage::setValue(body);
    m_samples = to_hex_string(std::string(body.begin(), body.end()), true);
}

// Passing the allocator makes the document copy the text, so a later message can replace m_samples
// without touching a document already built.
void BBSamplesMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    value.AddMember("data", TValue(m_samples.c_str(), static_cast<rapidjson::SizeType>(m_samples.size()),
                                   doc.GetAllocator()),
                    doc.GetAllocator());
}
