/*
 * Creates the one command generator that fits the exact model name; any other name leaves all
 * three pointers null.
 */
#include "radio/RadioData.h"

RadioData::RadioData(const std::string& name) : model(name) {
    if (model == "SATELTR489") {
        satelData = std::make_unique<SatelTR489Data>();
    } else if (model == "XE9030P") {
        alincoXe9030pData = std::make_unique<AlincoXe9030pData>();
    } else if (model == "XE9030EP") {
        alincoXe9030epData = std::make_unique<AlincoXe9030epData>();
    }
}
