/*
 * Loads message definitions from one XML file or a whole folder tree into a map. Each file goes
 * through the recursive parse(), which descends through Object and Message elements and builds a
 * BasicMessage for each Message found. The map key is put together from the names of the enclosing
 * elements, so nesting in the XML becomes a slash-separated path.
 */
#include "BasicMessage/BasicMessageParser.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <tinyxml2.h>

#include "BasicMessage/BasicMessage.h"
#include "common.h"
#include "logger/log.h"

namespace stdfs = std::filesystem;
using tinyxml2::XMLElement;

bool BasicMessageParser::loadBasicMessages(const std::string& path, ObjectMap& messages) {
    // The error_code overloads report a missing or unreadable path as false instead of throwing,
    // so such a path falls through to the last return.
    std::error_code ec;
    if (stdfs::is_regular_file(path, ec)) {
        return loadBasicMessagesFromFile(path, messages);
    }
    if (stdfs::is_directory(path, ec)) {
        return loadBasicMessagesFromDir(path, messages);
    }
    return false;
}

bool BasicMessageParser::loadBasicMessagesFromDir(const std::string& folder, ObjectMap& messages) {
    zek::log::trace(ZEK_LOG_LOC, "Entering directory: {}", folder);
    bool any = false;
    for (const auto& file : definitionFiles(folder)) {
        // The load stands to the left of ||, so it runs for each file even after an earlier one
        // has succeeded.
        any = loadBasicMessagesFromFile(file, messages) || any;
    }
    return any;
}

std::vector<std::string> BasicMessageParser::definitionFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // A listing error ends the loop without an exception, and the files found up to then are still
    // returned.
    for (stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (stdfs::is_regular_file(it->path(), fec)) {
            files.push_back(it->path().string());
        }
    }
    if (ec) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to list {} fully: {}", folder, ec.message());
    }
    // Directory iteration has no specified order; sorting makes the files load in the same
    // sequence each time.
    std::sort(files.begin(), files.end());
    return files;
}

bool BasicMessageParser::loadBasicMessagesFromFile(const std::string& file, ObjectMap& messages) {
    zek::log::info(ZEK_LOG_LOC, "Reading BasicMessage file: {}", file);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!zek::loadStartXml(doc, file)) {
        zek::log::error(ZEK_LOG_LOC, "Unable to load xml file: {}", file);
        return false;
    }
    const XMLElement* root = doc.RootElement();
    if (root == nullptr) {
        return false;
    }
    // True from here on means that the file could be read, not that it held any messages.
    parse(root, messages);
    return true;
}

void BasicMessageParser::parse(const tinyxml2::XMLNode* node, ObjectMap& messages) {
    for (const XMLElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const std::string name = e->Value();
        if (name == "Message") {
            auto message = xmlElementToBasicMessage(e);
            // Nested elements are handled before the name check, so they are loaded even if this
            // message has no name and is skipped.
            parse(e, messages);
            if (message->getName().empty()) {
                zek::log::warn(ZEK_LOG_LOC, "Message without a Name skipped (line {})", e->GetLineNum());
                continue;
            }
            std::string key = message->getName();
            // Walks outwards and puts each ancestor's name in front. A message GGA inside objects
            // nmea and msg grows from GGA to nmea/GGA to msg/nmea/GGA. Objects elements and the
            // document node add nothing, and an ancestor without a name adds at most one slash.
            for (const tinyxml2::XMLNode* up = e->Parent(); up != nullptr; up = up->Parent()) {
                const XMLElement* ancestor = up->ToElement();
                if (ancestor == nullptr || std::string(ancestor->Value()) == "Objects") {
                    continue;
                }
                if (key.empty() || key.front() != '/') {
                    key.insert(0, "/");
                }
                if (const char* n = ancestor->Attribute("Name")) {
                    key.insert(0, n);
                }
            }
            zek::log::trace(ZEK_LOG_LOC, "Saving BasicMessage in map with key: {}", key);
            // emplace doesn't overwrite, so a message already stored under the same key stays in
            // place.
            messages.emplace(key, message);
        } else if (name == "Object") {
            parse(e, messages);
        }
    }
}

std::shared_ptr<BasicMessage> BasicMessageParser::xmlElementToBasicMessage(const XMLElement* element) {
    auto message = std::make_shared<BasicMessage>();
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        zek::log::trace(ZEK_LOG_LOC, "{} {} {}", element->Value(), a->Name(), a->Value());
        const std::string name = a->Name();
        if (name == "Name") {
            message->setName(a->Value());
        } else if (name == "Period") {
            message->setPredefinedPeriod(std::string(a->Value()));
        }
    }
    for (const XMLElement* s = element->FirstChildElement("Structure"); s != nullptr;
         s = s->NextSiblingElement("Structure")) {
        for (const XMLElement* p = s->FirstChildElement("Parameter"); p != nullptr;
             p = p->NextSiblingElement("Parameter")) {
            auto param = std::make_shared<BasicMessageParam>();
            // Attributes take effect in the order they are written. Since setType() sets the
            // length of single values to 1, a Length attribute counts for them only if it follows
            // Type.
            for (const tinyxml2::XMLAttribute* a = p->FirstAttribute(); a != nullptr; a = a->Next()) {
                const std::string name = a->Name();
                const std::string value = a->Value();
                if (name == "Name") {
                    param->setName(value);
                } else if (name == "Type") {
                    param->setType(value);
                } else if (name == "Merge") {
                    param->setMerge(value == "True");
                } else if (name == "Length") {
                    int n = -1;
                    std::string why;
                    if (!zek::calder::convert::toInt(value, n, &why)) {
                        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} with {}", why, __LINE__, value);
                        // Reset because the failed conversion may have changed n; -1 makes the
                        // field variable-length.
                        n = -1;
                    }
                    param->setLength(n);
                } else {
                    zek::log::error(ZEK_LOG_LOC, "UNRECOGNIZED ATTR FOUND: {}", name);
                }
            }
            // The checksum field is only noted as a flag. It isn't added as a parameter, so it has
            // no share in the known size and gets no JSON member. The test comes after the
            // attribute loop because addParameter() needs the final length and merge setting.
            if (param->name() == "cs") {
                message->setChecksum(true);
            } else {
                message->addParameter(param);
            }
        }
    }
    return message;
}
