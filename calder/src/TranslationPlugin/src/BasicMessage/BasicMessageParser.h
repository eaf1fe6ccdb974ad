// Reader of the message definition files: each Message element becomes a BasicMessage keyed by
// its Object path, one parameter per Parameter element in body order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TBasicObject.h"

namespace tinyxml2 {
class XMLElement;
class XMLNode;
}  // namespace tinyxml2

class BasicMessage;

class BasicMessageParser {
  public:
    using ObjectMap = std::map<std::string, std::shared_ptr<TBasicObject>>;

    static bool loadBasicMessages(const std::string& path, ObjectMap& messages);
    static bool loadBasicMessagesFromDir(const std::string& folder, ObjectMap& messages);
    static bool loadBasicMessagesFromFile(const std::string& file, ObjectMap& messages);
    static void parse(const tinyxml2::XMLNode* node, ObjectMap& messages);
    static std::shared_ptr<BasicMessage> xmlElementToBasicMessage(const tinyxml2::XMLElement* message);
    // Every regular file below folder, sorted, so that a key defined twice resolves the same way on
    // every start; a part that cannot be listed is warned about and passed over.
    static std::vector<std::string> definitionFiles(const std::string& folder);
};
