#pragma once

#include <string>

#include "framework/Widgets.h"

// The widget rules of the page forms, each with its error message.
namespace orvelle::util::validation {

// "This field is required".
void NonEmpty(framework::Text& widget);
void NonEmpty(framework::Select& widget);
void NonEmpty(framework::Numeric& widget);
// "Invalid length; minimum N, maximum M".
void Length(framework::Text& widget, int minimum, int maximum);
// "Invalid length; minimum N".
void MinLength(framework::Text& widget, int minimum);
// "Invalid file length; minimum N, maximum M bytes."; a file must be given.
void Length(framework::File& widget, std::size_t minimum, std::size_t maximum);
// Adds the style class to the widget's attribute text.
void AddClass(framework::Widget& widget, const std::string& name);

}  // namespace orvelle::util::validation
