// "/calder/spectrumAnalyzer": the last baseband sample message (BB) as hexadecimal text, served as
// it came; the client reads its layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "BasicMessage/BasicMessage.h"
#include "Template/TemplateProperty.h"

// A template, its one property and the decoder under that property. constructTemplate adds an
// AnalyzerProperty, whose constructProperty registers a BBSamplesMessage; the decoder does the
// real work, and the other two classes only build and name things.
class AnalyzerTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(const std::string& name);
};

class AnalyzerProperty : public TemplateList {
  public:
    explicit AnalyzerProperty(const std::string& name) : TemplateList(name) {}
    ~AnalyzerProperty() override = default;
    static std::shared_ptr<AnalyzerProperty> constructProperty(const std::string& name);
};

class BBSamplesMessage : public BasicMessage {
  public:
    BBSamplesMessage() { setName("rvs/BB"); }
    ~BBSamplesMessage() override = default;
    using BasicMessage::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    using BasicMessage::setValue;
    void setValue(std::vector<unsigned char>& body) override;

  private:
    // Replaced whole by setValue, so it holds one message at a time, and is empty until the first
    // one arrives.
    std::string m_samples;
};
