// Reading and writing the program's JSON files: UTF-8, indent 2, non-ASCII written as is, and
// every write atomic (temporary file in the same folder, flushed, then renamed over the old one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data_file.hpp"

namespace orlune {

using Json = nlohmann::json;
// For files whose member order means something (the binding map: a later key wins).
using OrderedJson = nlohmann::ordered_json;

enum class JsonReadStatus { ok, missing, unreadable, invalid };

template <class J> struct BasicJsonReadResult {
    JsonReadStatus status = JsonReadStatus::missing;
    J value;           // set when status is ok
    std::string error; // why reading failed (unreadable, invalid)
};
using JsonReadResult = BasicJsonReadResult<Json>;
using OrderedJsonReadResult = BasicJsonReadResult<OrderedJson>;

// Copying and writing JSON recurse once per nesting level: a file nested deeper is damaged.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Reads a data file (see read_regular_file). `invalid` covers everything that makes the file
// unusable as it stands: not JSON, nested too deep, too large, not a regular file. Errors quote
// at most a short excerpt of the file.
JsonReadResult read_json_file(const std::filesystem::path& path,
                              std::uintmax_t max_bytes = MAX_DATA_FILE_BYTES);
// The same, keeping objects' members in file order.
OrderedJsonReadResult read_ordered_json_file(const std::filesystem::path& path,
                                             std::uintmax_t max_bytes = MAX_DATA_FILE_BYTES);

// Pretty text as the files hold it: indent 2, non-ASCII as is, invalid UTF-8 replaced.
std::string dump_json(const Json& value);
std::string dump_ordered_json(const OrderedJson& value);

// Throws std::runtime_error (with the reason) when the file could not be written; the old file
// is then untouched. A file marked as damaged is moved aside first (see before_replacing).
void write_json_file_atomic(const std::filesystem::path& path, const Json& value);
void write_ordered_json_file_atomic(const std::filesystem::path& path, const OrderedJson& value);
// The same for a text written as it is (exported files): a reader never sees half of it.
void write_text_file_atomic(const std::filesystem::path& path, const std::string& text);

} // namespace orlune
