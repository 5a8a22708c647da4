// The tool's --json output: values built with the utility library's JSON
// and printed compactly, one document per line, on stdout.
//
//   PrintJson(ModelToJson(*model));
#pragma once

#include <QelGenAI/Model.h>
#include <QelUtils/Json.h>

#include <cstdint>
#include <string>

namespace QelCli {

// {"internal_name", "display_name", "debug_label", "caption", "cost",
//  "aspect_ratios": [{"display_name", "ratio"}],
//  "ref_img": {"min", "max", "scale_factor", "comp_influence"},
//  "dest_img": {"min", "max", "scale_factor", "aspect_ratio_values"}}
Json ModelToJson(const AITools::Model& model);

// {"path", "width", "height"}.
Json ImageFileJson(const std::string& path, int width, int height);

// Integers as JSON integers (the writer prints doubles its own way).
inline Json JsonInt(int64_t value) { return Json(value); }

void PrintJson(const Json& value);

}  // namespace QelCli
