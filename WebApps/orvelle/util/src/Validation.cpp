#include "util/Validation.h"

namespace orvelle::util::validation {

namespace {
const char* const kRequired = "This field is required";
}

void NonEmpty(framework::Text& widget) {
    widget.nonEmpty();
    widget.errorMessage(kRequired);
}

void NonEmpty(framework::Select& widget) {
    widget.nonEmpty();
    widget.errorMessage(kRequired);
}

void NonEmpty(framework::Numeric& widget) {
    widget.nonEmpty();
    widget.errorMessage(kRequired);
}

void Length(framework::Text& widget, int minimum, int maximum) {
    widget.limits(minimum, maximum);
    widget.errorMessage("Invalid length; minimum " + std::to_string(minimum) + ", maximum " +
                        std::to_string(maximum));
}

void MinLength(framework::Text& widget, int minimum) {
    widget.limits(minimum, -1);
    widget.errorMessage("Invalid length; minimum " + std::to_string(minimum));
}

void Length(framework::File& widget, std::size_t minimum, std::size_t maximum) {
    widget.limits(minimum, maximum);
    widget.nonEmpty();
    widget.errorMessage("Invalid file length; minimum " + std::to_string(minimum) + ", maximum " +
                        std::to_string(maximum) + " bytes.");
}

void AddClass(framework::Widget& widget, const std::string& name) {
    if (name.empty())
        return;
    const std::string text = widget.attributes();
    if (text.empty()) {
        widget.attributes("class='" + name + "'");
        return;
    }
    // As the greedy whole-text match ".*class=['\"](.*)['\"].*" takes it: the last "class=" and a
    // quote that has a quote somewhere after it; the group runs to the text's last quote.
    const std::size_t lastQuote = text.find_last_of("'\"");
    std::size_t start = std::string::npos;
    for (std::size_t at = text.rfind("class="); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind("class=", at - 1)) {
        const std::size_t quote = at + 6;
        if (quote < text.size() && (text[quote] == '\'' || text[quote] == '"') && lastQuote != std::string::npos &&
            lastQuote > quote) {
            start = quote + 1;
            break;
        }
    }
    if (start == std::string::npos) {
        widget.attributes("class='" + name + "'");
        return;
    }
    widget.attributes(text.substr(0, lastQuote) + " " + name + text.substr(lastQuote));
}

}  // namespace orvelle::util::validation
