// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/js_values.h"

#include "common/gobject_ptr.h"

namespace vornix {

std::string stringProperty(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

std::vector<double> numbersProperty(JSCValue* object, const char* name, std::size_t maxLength) {
  const GObjectPtr<JSCValue> array(jsc_value_object_get_property(object, name));
  if (!array || !jsc_value_is_array(array.get())) return {};
  const GObjectPtr<JSCValue> lengthValue(jsc_value_object_get_property(array.get(), "length"));
  const double length = jsc_value_to_double(lengthValue.get());
  if (!(length >= 0) || length > static_cast<double>(maxLength)) {
    return std::vector<double>(maxLength + 1, 0.0);
  }
  std::vector<double> numbers;
  for (unsigned i = 0; i < static_cast<unsigned>(length); ++i) {
    const GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array.get(), i));
    numbers.push_back(item && jsc_value_is_number(item.get()) ? jsc_value_to_double(item.get())
                                                              : -1.0);
  }
  return numbers;
}

}  // namespace vornix
