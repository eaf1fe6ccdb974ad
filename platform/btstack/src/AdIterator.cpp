#include "btstack/HostStack.h"

namespace platform::bt {

void ad_iterator_init(AdContext* context, std::uint16_t length, const std::uint8_t* data) {
    context->data = data;
    context->length = data ? length : 0;
    context->offset = 0;
}

bool ad_iterator_has_more(const AdContext* context) {
    if (context->offset >= context->length) {
        return false;
    }
    const unsigned structure = context->data[context->offset];
    // A zero length ends the significant part; a structure past the end is not read.
    return structure != 0 && context->offset + 1u + structure <= context->length;
}

std::uint8_t ad_iterator_get_data_type(const AdContext* context) {
    return context->data[context->offset + 1];
}

std::uint8_t ad_iterator_get_data_len(const AdContext* context) {
    return static_cast<std::uint8_t>(context->data[context->offset] - 1);
}

const std::uint8_t* ad_iterator_get_data(const AdContext* context) {
    return context->data + context->offset + 2;
}

void ad_iterator_next(AdContext* context) {
    context->offset = static_cast<std::uint16_t>(context->offset + 1u + context->data[context->offset]);
}

}  // namespace platform::bt
