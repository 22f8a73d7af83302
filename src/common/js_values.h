// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the page's requests: properties of the JavaScript values that reach
// the host through a script message handler. Whatever is missing or of the
// wrong type reads as a value that the request's check refuses.

#include <jsc/jsc.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vornix {

// The string property `name` of `object`; empty when it is not a string.
std::string stringProperty(JSCValue* object, const char* name);

// The array property `name` of `object` as numbers; an item that is not a
// number reads as -1. Empty when it is not an array, and `maxLength` + 1
// zeros when it is longer than `maxLength`.
std::vector<double> numbersProperty(JSCValue* object, const char* name, std::size_t maxLength);

}  // namespace vornix
