#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "diagnose/Doctor.h"

namespace diagnose {

// The verdict first, then the findings, then the figures per station.
std::string doctorText(const Diagnosis& d);
nlohmann::json doctorJson(const Diagnosis& d);

}  // namespace diagnose
