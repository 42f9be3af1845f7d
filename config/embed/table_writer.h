#pragma once
// Writing a table out for the compiler: one C++ source with the records of
// config/assets/asset_table.h and the function embedded_web(), one
// assembler file that includes the blob of streams whole, the blob itself,
// and a dependency file for the build. The same image gives the same bytes.

#include <filesystem>
#include <string>

#include "config/embed/table_image.h"
#include "config/embed/web_folder.h"
#include "core/base/result.h"

namespace mirelon::config::embed {

// The build. Writes <stem>.cpp, <stem>.S, <stem>.bin and <stem>.d, the
// last naming every folder and file of `web` as what <stem>.cpp depends on.
core::Status write_table(const TableImage& image, const WebFolder& web,
                         const std::filesystem::path& stem);

// The text of each output, for the tests.
std::string table_source(const TableImage& image, std::string_view source_note);
std::string blob_assembly(const std::filesystem::path& blob);
std::string dependency_file(const std::filesystem::path& target, const WebFolder& web);

}  // namespace mirelon::config::embed
