#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "diagnose/Doctor.h"
#include "texts/Language.h"

namespace diagnose {

// The verdict first, then the findings, then the figures per station, in
// `l`; the JSON keeps the English words, as data does.
std::string doctorText(const Diagnosis& d, texts::Language l = texts::Language::English);
nlohmann::json doctorJson(const Diagnosis& d);

}  // namespace diagnose
