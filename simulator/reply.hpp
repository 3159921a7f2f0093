#pragma once
// What a staff API call answers: a status with a JSON object.
#include <string>

#include <nlohmann/json.hpp>

namespace kelvor::sim {

using Json = nlohmann::ordered_json;

struct Reply {
  int status = 200;
  Json body = Json::object();
};

Reply error_reply(const std::string& code);
// The HTTP status that goes with an error code.
int status_of(const std::string& code);

}  // namespace kelvor::sim
