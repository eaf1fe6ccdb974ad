// Reader of the field (kind 0) and radio-setting (kind 1) definition files: Object and Variable
// elements become basic objects keyed by their Object path, each TOLK element one parameter,
// with the receiver-model, board and firmware filters applied.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "TBasicObject.h"

namespace tinyxml2 {
class XMLElement;
class XMLNode;
}  // namespace tinyxml2

class BasicFieldParam;

class BasicFieldParser {
  public:
    using ObjectMap = std::map<std::string, std::shared_ptr<TBasicObject>>;

    BasicFieldParser() = default;

    template <class T, class P>
    void parse(const tinyxml2::XMLNode* node, ObjectMap& map, int kind);

    template <class T>
    std::shared_ptr<T> getPropertiesFromVariableElement(const tinyxml2::XMLElement* element);
    std::string getPropertiesFromObjetElement(const std::shared_ptr<TBasicObject>& object,
                                              const tinyxml2::XMLElement* element);
    void getPropertiesFromParameterElement(const std::shared_ptr<BasicFieldParam>& param,
                                           const tinyxml2::XMLElement* element);
    void parseParameters(const std::shared_ptr<TBasicParam>& parent, const tinyxml2::XMLElement* first, int kind);
    void AttrFieldParser(const std::shared_ptr<TBasicObject>& object, const std::string& attr);

    bool checkBoardModel(const std::shared_ptr<BasicFieldParam>& param);
    template <class P>
    bool checkFirmwareVersion(const std::shared_ptr<BasicFieldParam>& param);
    bool checkReceiverModel(const std::shared_ptr<BasicFieldParam>& param);
    static bool checkModel(const std::string& list, const std::string& model);
    static int translateFwVersion(const std::string& version);
    static bool checkFwVersion(const std::string& list, const std::string& version);

  private:
    template <class T, class P>
    void readVariable(const tinyxml2::XMLElement* variable, ObjectMap& map, int kind);
};
