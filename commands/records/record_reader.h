#pragma once
// Reading one argument record from a JSON value, shared by the readers in
// argument_records.cpp. A record is described by its shape: its name text and
// its fields in declared order, each with its key, whether it is required and
// how its value converts. Three forms are read:
//   - an object: the fields present are converted in ascending byte order of
//     their keys (the order in which the page's parsed argument object keeps
//     them), so with several bad fields the one whose key sorts first is
//     reported; unknown keys are skipped; then the first required field absent
//     in declared order fails with "missing field `{key}`"; absent optional
//     fields keep their defaults.
//   - an array: the elements are the fields in declared order. The elements
//     present are converted first; then an array shorter than the required
//     fields fails with "invalid length {n}, expected {name} with {N}
//     elements", and one longer than all fields with "invalid length {n},
//     expected fewer elements in array". Missing trailing optional fields keep
//     their defaults.
//   - anything else: "invalid type: {found}, expected {name}".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records/json_mismatch.h"
#include "commands/records/json_read.h"
#include "core/base/result.h"

namespace mirelon::commands::detail {

template <class Record>
struct RecordField {
  std::string_view key;
  bool required;
  core::Status (*read)(const nlohmann::json& value, Record& record);
};

template <class Member>
struct MemberOf;
template <class Record, class Field>
struct MemberOf<Field Record::*> {
  using record_type = Record;
  using field_type = Field;
};

// Converts a value into one member with that member's own reader.
template <auto Member>
core::Status read_member(const nlohmann::json& value,
                         typename MemberOf<decltype(Member)>::record_type& record) {
  using Field = typename MemberOf<decltype(Member)>::field_type;
  auto read = JsonRead<Field>::read(value);
  if (!read) return core::fail(std::move(read).error());
  record.*Member = std::move(read).value();
  return {};
}

template <class Record, std::size_t N>
struct RecordShape {
  static_assert(N <= 32, "the presence mask has 32 bits");

  constexpr RecordShape(std::string_view record_name,
                        std::array<RecordField<Record>, N> declared_fields)
      : name(record_name), fields(declared_fields), key_order() {
    for (std::size_t i = 0; i < N; ++i) key_order[i] = i;
    // Insertion sort: constexpr, and a record has a handful of fields.
    // string_view compares bytes as unsigned, which is the parsed object's
    // order of keys.
    for (std::size_t i = 1; i < N; ++i) {
      for (std::size_t j = i; j > 0 && fields[key_order[j]].key < fields[key_order[j - 1]].key; --j) {
        const std::size_t swapped = key_order[j];
        key_order[j] = key_order[j - 1];
        key_order[j - 1] = swapped;
      }
    }
  }

  std::string_view name;                      // "struct StemLoadConfig"
  std::array<RecordField<Record>, N> fields;  // declared order, the array form's order
  std::array<std::size_t, N> key_order;       // indexes into `fields`, keys ascending
};

template <class Record, std::size_t N>
core::Result<Record> read_record(const nlohmann::json& value, const RecordShape<Record, N>& shape) {
  Record record{};
  if (value.is_object()) {
    // Looking the known keys up in key order visits the same entries in the
    // same order as walking the sorted object and skipping unknown keys, and
    // does not depend on how the object happens to store its entries.
    std::uint32_t present = 0;
    for (const std::size_t index : shape.key_order) {
      const auto entry = value.find(shape.fields[index].key);
      if (entry == value.end()) continue;
      if (auto read = shape.fields[index].read(*entry, record); !read) {
        return core::fail(std::move(read).error());
      }
      present |= std::uint32_t{1} << index;
    }
    for (std::size_t index = 0; index < N; ++index) {
      const bool absent = (present & (std::uint32_t{1} << index)) == 0;
      if (shape.fields[index].required && absent) {
        return core::fail(missing_field(shape.fields[index].key));
      }
    }
    return record;
  }

  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t index = 0; index < N && index < length; ++index) {
      if (auto read = shape.fields[index].read(value[index], record); !read) {
        return core::fail(std::move(read).error());
      }
    }
    for (std::size_t index = length; index < N; ++index) {
      if (shape.fields[index].required) {
        return core::fail(invalid_length(
            length, std::string(shape.name) + " with " + std::to_string(N) + " elements"));
      }
    }
    if (length > N) return core::fail(invalid_length(length, kExpectFewerElements));
    return record;
  }

  return core::fail(invalid_type(value, shape.name));
}

}  // namespace mirelon::commands::detail
