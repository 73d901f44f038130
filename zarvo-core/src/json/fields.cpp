#include "json/fields.hpp"

namespace zarvo_core::json {

Error struct_type_error(Node n, std::string_view name) {
  return invalid_type(n, "struct " + std::string(name));
}

Error short_array_error(Node n, std::string_view name, std::size_t fields) {
  return n.error("invalid length " + std::to_string(n.value.as_array().size()) + ", expected struct " +
                 std::string(name) + " with " + std::to_string(fields) + " elements");
}

Error long_array_error(Node n, std::size_t fields) {
  const auto& items = n.value.as_array();
  return n.child(items[fields])
      .error("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
}

Error duplicate_field(Node n, const Member& m, std::string_view key) {
  return n.error_at(m.key_offset, "duplicate field `" + std::string(key) + "`");
}

}  // namespace zarvo_core::json
