/*
 * Turns the XML definitions of receiver fields and modem settings into objects keyed by a
 * slash-separated path. parse walks the tree and hands over each Variable element; readVariable
 * builds one parameter per TOLK child, then climbs the enclosing Object elements to form the key
 * and gather inherited properties. The caller's map is the shared state: the first parameter to
 * reach a key registers an object there and later ones join it, so document order and the map's
 * earlier content matter. The kind argument, 0 for fields and 1 for modem settings, has to agree
 * with the template types in use.
 */
#include "BasicField/BasicFieldParser.h"

#include <climits>
#include <cstdlib>

#include <tinyxml2.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicModem/BasicModem.h"
#include "Configurator.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

std::string attr(const XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v != nullptr ? v : "";
}

// The class of a nested parameter by its type text; none for a text outside the table.
std::shared_ptr<BasicFieldParam> nestedParam(const std::string& type) {
    static const std::pair<const char*, BasicFieldParam::EBasicFieldType> table[] = {
        {cst::BF_TYPE_ARRAY, BasicFieldParam::efbtArray},
        {cst::BF_TYPE_A_BOOL, BasicFieldParam::efbtArrayBoolean},
        {cst::BF_TYPE_A_FLOAT, BasicFieldParam::efbtArrayFloat},
        {cst::BF_TYPE_A_INT, BasicFieldParam::efbtArrayInteger},
        {cst::BF_TYPE_AA_LIST, BasicFieldParam::efbtArrayList},
        {cst::BF_TYPE_A_MSG, BasicFieldParam::efbtArrayMessage},
        {cst::BF_TYPE_A_STR, BasicFieldParam::efbtArrayString},
        {cst::BF_TYPE_BOOL, BasicFieldParam::efbtBoolean},
        {cst::BF_TYPE_DATE, BasicFieldParam::efbtDate},
        {cst::BF_TYPE_FLOAT, BasicFieldParam::efbtFloat},
        {cst::BF_TYPE_INT, BasicFieldParam::efbtInteger},
        {cst::BF_TYPE_A_LIST, BasicFieldParam::efbtList},
        {cst::BF_TYPE_MSG, BasicFieldParam::efbtMessage},
        {cst::BF_TYPE_OBJECT, BasicFieldParam::efbtObject},
        {cst::BF_TYPE_QSTR_S, BasicFieldParam::efbtQString},
        {cst::BF_TYPE_QSTR_F, BasicFieldParam::efbtQString},
        {cst::BF_TYPE_STR, BasicFieldParam::efbtString},
        {cst::BF_TYPE_TIME, BasicFieldParam::efbtTime}};
    for (const auto& [text, t] : table) {
        if (type == text) {
            return makeBasicFieldParam(t);
        }
    }
    return nullptr;
}

// strtol's reading of a firmware number: blanks, a sign, digits; 0 when none or out of range.
int leadingInt(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol reports overflow only by setting errno and leaves it alone on success, so an old
    // ERANGE would turn a good number into 0.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // The INT_MAX and INT_MIN tests matter where long is wider than int. Text after the digits is
    // ignored: "12abc" gives 12.
    if (end == begin || errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        return 0;
    }
    return static_cast<int>(v);
}

std::shared_ptr<BasicFieldParam> listParamFor(int kind) {
    if (kind == 0) {
        return std::make_shared<BasicFieldParam_efbtList>();
    }
    return std::make_shared<BasicModemParam>();
}

// For a field the type picks the class. For a modem setting the class is fixed, so the type has to
// be stored on the parameter by hand.
std::shared_ptr<BasicFieldParam> elementParamFor(int kind, int fieldType) {
    if (kind == 0) {
        return makeBasicFieldParam(static_cast<BasicFieldParam::EBasicFieldType>(fieldType));
    }
    auto p = std::make_shared<BasicModemParam>();
    p->setType(static_cast<BasicFieldParam::EBasicFieldType>(fieldType));
    return p;
}

}  // namespace

// Depth first and in document order. A Variable element is descended into as well after it has
// been read, so a Variable nested in another gets its own turn.
template <class T, class P>
void BasicFieldParser::parse(const XMLNode* node, ObjectMap& map, int kind) {
    for (const XMLElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::string(e->Value()) == "Variable") {
            readVariable<T, P>(e, map, kind);
        }
        parse<T, P>(e, map, kind);
    }
}

template <class T>
std::shared_ptr<T> BasicFieldParser::getPropertiesFromVariableElement(const XMLElement* element) {
    auto object = std::make_shared<T>();
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string name = a->Name();
        const std::string value = a->Value();
        if (name == "Name") {
            object->setName(value);
        } else if (name == "FriendlyName") {
            object->setFriendlyName(value);
        } else if (name == "Type") {
            object->setType(value);
        } else if (name == "Alt") {
            object->setAlt(value);
        } else if (name == "Request") {
            object->setRequest(value);
        } else if (name == "Timeout") {
            object->setTimeout(value);
        } else if (name == "Attr") {
            AttrFieldParser(object, value);
        }
    }
    return object;
}

// Reads one enclosing Object element into the object being registered and returns its Name as a
// path segment, empty when there is none. readVariable calls it from the innermost Object
// outwards.
std::string BasicFieldParser::getPropertiesFromObjetElement(const std::shared_ptr<TBasicObject>& object,
                                                            const XMLElement* element) {
    std::string segment;
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string name = a->Name();
        if (name == "Name") {
            segment = a->Value();
        } else if (name == "FriendlyName") {
            // First come, first kept: the Variable's own text, or else that of the nearest Object
            // having one, is not replaced by an Object further out.
            if (object->getFriendlyName().empty()) {
                object->setFriendlyName(a->Value());
            }
        } else if (name == "Attr") {
            // Flags add up along the way: an outer Object marked ReadOnly marks the fields below
            // it too, since nothing here takes a flag back.
            AttrFieldParser(object, a->Value());
        }
    }
    return segment;
}

// Has to run before the support checks in readVariable, which read the board, firmware and
// receiver lists set here.
void BasicFieldParser::getPropertiesFromParameterElement(const std::shared_ptr<BasicFieldParam>& param,
                                                         const XMLElement* element) {
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string name = a->Name();
        const std::string value = a->Value();
        if (name == "Parameter") {
            param->setName(value);
        } else if (name == "Index") {
            param->setIndex(value);
        } else if (name == "True") {
            param->setTrue(value);
        } else if (name == "False") {
            param->setFalse(value);
        } else if (name == "GNSSFirmwareVersions") {
            param->set_firmware_version(value);
        } else if (name == "ReceiverModels") {
            param->set_receiver_model(value);
        } else if (name == "Type") {
            param->setType(value);
        } else if (name == "Default") {
            param->setDefault(value);
        } else if (name == "Test") {
            param->setTest(value);
        } else if (name == "Radix") {
            // The presence of the attribute counts; its text is not passed on.
            param->setRadix();
        } else if (name == "GNSSBoardModels") {
            param->set_board_model(value);
        }
    }
}

// Builds the parameter tree below parent: the loop runs over siblings, the recursion over
// children, and a null first ends it at once. Only fields have their type checked against the
// table; a modem parameter takes its type text as it is.
void BasicFieldParser::parseParameters(const std::shared_ptr<TBasicParam>& parent, const XMLElement* first, int kind) {
    for (const XMLElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        const std::string name = attr(e, "Name");
        const std::string type = attr(e, "Type");
        std::shared_ptr<BasicFieldParam> child;
        if (kind == 0) {
            child = nestedParam(type);
            if (!child) {
                // Its siblings are still read; its own children have no parent to go to.
                zek::log::warn(ZEK_LOG_LOC, "Skipped parameter '{}' of '{}': unknown type '{}'", name, parent->name(),
                               type);
                continue;
            }
        } else {
            child = std::make_shared<BasicModemParam>();
        }
        child->setName(name);
        child->setType(type);
        child->setHasKey(attr(e, "hasKey"));
        child->setJsonType(attr(e, "jsonType"));
        parent->addParameter(child);
        parseParameters(child, e->FirstChildElement(), kind);
    }
}

// Looks for the words anywhere in the text, so "ReadOnly;WriteOnly" sets both flags and the
// separator does not matter. Absence of a word changes nothing.
void BasicFieldParser::AttrFieldParser(const std::shared_ptr<TBasicObject>& object, const std::string& attrText) {
    if (attrText.find("ReadOnly") != std::string::npos) {
        object->setReadOnly("True");
    }
    if (attrText.find("WriteOnly") != std::string::npos) {
        object->setWriteOnly("True");
    }
}

// True when one entry of the ";" list fits the model. "?" stands for one character and "*" for the
// rest: "AB?" fits "AB1" but not "AB12", whose length differs, while "AB*" fits both.
bool BasicFieldParser::checkModel(const std::string& list, const std::string& model) {
    for (const auto& entry : zek::calder::text::split(list, ";")) {
        const std::size_t n = std::min(entry.size(), model.size());
        bool decided = false;
        bool match = false;
        for (std::size_t i = 0; i < n && !decided; ++i) {
            if (entry[i] == '?' || entry[i] == model[i]) {
                continue;
            }
            // The first character that differs settles the entry: a "*" there accepts it, anything
            // else rejects it.
            decided = true;
            match = entry[i] == '*';
        }
        // No difference in the common part means a match only at equal length; otherwise "AB"
        // would pass for "AB1".
        if (!decided) {
            match = entry.size() == model.size();
        }
        if (match) {
            return true;
        }
    }
    return false;
}

// Packs a version into one integer for comparing: dots go, a third dotted part is dropped, and the
// number after "p" becomes the last digits. "4.1p2" gives 412, while "4.1" and "4.1.7" both give
// 410. Text without digits gives 0.
int BasicFieldParser::translateFwVersion(const std::string& version) {
    std::string v = version;
    const auto firstDot = v.find('.');
    if (firstDot != std::string::npos) {
        const auto secondDot = v.find('.', firstDot + 1);
        if (secondDot != std::string::npos) {
            // The tail is cut before the first dot goes, since erasing that dot would shift
            // secondDot's position by one.
            v.erase(secondDot);
        }
        v.erase(firstDot, 1);
    }
    const auto p = v.find('p');
    if (p == std::string::npos) {
        v += "0";
    } else {
        v.erase(p, 1);
    }
    return leadingInt(v);
}

// The list mixes single versions and ranges, parted by ";". With "3.9;4.0-4.1p2" the numbers are
// 390 and 400 to 412, so "4.1" (410) passes and "4.2" (420) does not.
bool BasicFieldParser::checkFwVersion(const std::string& list, const std::string& version) {
    const int c = translateFwVersion(version);
    for (const auto& entry : zek::calder::text::split(list, ";")) {
        if (entry.find('-') == std::string::npos) {
            if (translateFwVersion(entry) == c && !entry.empty()) {
                return true;
            }
            if (entry.empty() && c == 0) {
                return true;
            }
            continue;
        }
        const auto parts = zek::calder::text::split(entry, "-");
        // An empty lower bound becomes 0, which leaves the range open downwards. Both ends belong
        // to the range.
        const int lo = parts[0].empty() ? 0 : translateFwVersion(parts[0]);
        const int hi = parts.size() < 2 || parts[1].empty() ? 0 : translateFwVersion(parts[1]);
        if (lo <= c && c <= hi) {
            return true;
        }
    }
    return false;
}

// An absent list or an unconfigured board counts as supported; only a known mismatch fails and is
// logged. The firmware and receiver checks follow the same rule.
bool BasicFieldParser::checkBoardModel(const std::shared_ptr<BasicFieldParam>& param) {
    const std::string list = param->get_board_model();
    const std::string board = Configurator::instance().get_board_model();
    if (list.empty() || board.empty() || checkModel(list, board)) {
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "Basic field not supported by this version of the board: {} -> {}", board,
                   param->name());
    return false;
}

template <class P>
bool BasicFieldParser::checkFirmwareVersion(const std::shared_ptr<BasicFieldParam>& param) {
    const std::string list = param->get_firmware_version();
    const std::string firmware = Configurator::instance().get_firmware_version();
    if (list.empty() || firmware.empty() || checkFwVersion(list, firmware)) {
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "Basic field not supported by this firmware version: {} -> {}", firmware,
                   param->name());
    return false;
}

bool BasicFieldParser::checkReceiverModel(const std::shared_ptr<BasicFieldParam>& param) {
    const std::string list = param->get_receiver_model();
    const std::string model = Configurator::instance().get_receiver_model();
    // A plain search for the model name in the list text: no splitting and no wildcards, unlike
    // checkModel.
    if (list.empty() || model.empty() || list.find(model) != std::string::npos) {
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "Basic field not supported by this receiver model: {} -> {}", model, param->name());
    return false;
}

// Registers one Variable. Without an Index, a TOLK belongs to the Variable's own object: Objects
// Receiver and Port around Variable Rate give "Receiver/Port/Rate". With an Index it is a member
// of a list held by the enclosing Object, so the key stops at "Receiver/Port" and the Variable's
// name moves to the parameter.
template <class T, class P>
void BasicFieldParser::readVariable(const XMLElement* variable, ObjectMap& map, int kind) {
    auto object = getPropertiesFromVariableElement<T>(variable);
    const std::string variableName = object->getName();
    int fieldType = object->getTypeEnum();
    std::shared_ptr<BasicFieldParam> listParam;
    for (const XMLElement* tolk = variable->FirstChildElement("TOLK"); tolk != nullptr;
         tolk = tolk->NextSiblingElement("TOLK")) {
        std::shared_ptr<BasicFieldParam> param = elementParamFor(kind, fieldType);
        getPropertiesFromParameterElement(param, tolk);
        parseParameters(param, tolk->FirstChildElement(), kind);
        // The checks stop at the first failure, so an unsupported parameter logs one warning.
        const bool supported = checkBoardModel(param) && checkFirmwareVersion<P>(param) && checkReceiverModel(param);

        std::string key = "/";
        std::shared_ptr<TBasicObject> toRegister;
        const bool listElement = param->getIndex() != -1;
        if (!listElement) {
            key = variableName + key;
            toRegister = object;
        } else {
            if (!listParam) {
                listParam = listParamFor(kind);
            }
            // The names trade places: the list is called by the TOLK's parameter name, the element
            // by the Variable's name.
            listParam->setName(param->name());
            param->setName(variableName);
        }
        bool objectSeen = false;
        // Climbs from the innermost Object outwards and puts each segment in front: "Rate/"
        // becomes "/Rate/", "Port/Rate/", "/Port/Rate/" and then "Receiver/Port/Rate/".
        // Registration waits for the first enclosing element that is not an Object, so one must
        // stand above the outermost Object.
        for (const XMLNode* up = variable->Parent(); up != nullptr; up = up->Parent()) {
            const XMLElement* e = up->ToElement();
            if (e == nullptr) {
                continue;
            }
            if (std::string(e->Value()) == "Object") {
                objectSeen = true;
                // A list element gets a fresh object, because the Variable's object carries the
                // element's name and type, not the list's; it is dropped again if the key is
                // already held.
                if (!toRegister) {
                    toRegister = std::make_shared<T>();
                }
                const std::string segment = getPropertiesFromObjetElement(toRegister, e);
                if (key.empty() || key.front() != '/') {
                    key.insert(0, "/");
                }
                key.insert(0, segment);
                continue;
            }
            // The first element that is not an Object ends the key.
            removeFirstAndLast('/', key);
            if (listElement && !objectSeen) {
                zek::log::warn(ZEK_LOG_LOC, "List element '{}' of {} has no Object above it: not registered",
                               variableName, listParam->name());
                break;
            }
            if (listElement) {
                listParam->addParameter(param);
                if (kind == 0) {
                    std::static_pointer_cast<T>(toRegister)->setType("");
                    fieldType = BasicFieldParam::efbtList;
                }
            }
            const bool asList = kind == 0 && fieldType == BasicFieldParam::efbtList;
            const auto found = map.find(key);
            if (found == map.end()) {
                if (!toRegister) {
                    break;
                }
                std::shared_ptr<TBasicParam> added;
                if (kind == 0) {
                    // A parameter that is a list already registers itself; wrapping it would nest
                    // a list in a list.
                    added = asList && param->getType() != cst::BF_TYPE_A_LIST && listParam ? listParam : param;
                } else {
                    added = !listElement ? param : listParam;
                }
                toRegister->addParameter(added);
                // An unsupported field is registered all the same, with the flag lowered, so that
                // its key still resolves.
                if (!supported) {
                    toRegister->setRcvEnabled(false);
                }
                map.emplace(key, toRegister);
            } else {
                // The key is held already: a list element joins the list, which is the held
                // object's last parameter; a further plain TOLK becomes one more parameter of the
                // object.
                const auto& held = found->second;
                const bool intoLast = kind == 0 ? asList : listElement;
                const auto heldParams = held->parameters();
                if (intoLast && !heldParams.empty() && heldParams.back()) {
                    heldParams.back()->addParameter(param);
                } else {
                    // A held object without parameters takes this one as its first.
                    held->addParameter(param);
                }
            }
            break;
        }
    }
}

// The template bodies live in this file, so other files can link only to the combinations
// instantiated here; a further pair of types needs a line of its own.
template void BasicFieldParser::parse<BasicField, BasicFieldParam>(const XMLNode*, ObjectMap&, int);
template void BasicFieldParser::parse<BasicModem, BasicModemParam>(const XMLNode*, ObjectMap&, int);
template bool BasicFieldParser::checkFirmwareVersion<BasicFieldParam>(const std::shared_ptr<BasicFieldParam>&);
template bool BasicFieldParser::checkFirmwareVersion<BasicModemParam>(const std::shared_ptr<BasicFieldParam>&);
