/*
 * Turns an UpdatePlan into plan.json text. Two local writers add one member per line in a fixed
 * order: one writes numbers, the other writes JSON-escaped strings.
 */
#include "updater/update_plan.h"

#include "common/json_writer.h"

namespace corvane {

std::string plan_json(const UpdatePlan& plan) {
  std::string out = "{\n";
  const auto number = [&](const char* key, std::uint64_t value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    vantorine::append_json_unsigned(out, value);
    out += last ? "\n" : ",\n";
  };
  const auto text = [&](const char* key, const std::string& value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    vantorine::append_json_string(out, value);
    out += last ? "\n" : ",\n";
  };
  number("parentPid", plan.parent_pid);
  text("installer", plan.installer);
  text("installDir", plan.install_dir);
  text("appExe", plan.app_exe);
  text("sha256", plan.sha256);
  number("bytes", plan.bytes);
  text("version", plan.version);
  text("readyFile", plan.ready_file);
  text("logFile", plan.log_file);
  // Only the last member passes true, so no comma follows it, and the closing brace after it gets
  // no line break.
  text("resultFile", plan.result_file, true);
  out += "}";
  return out;
}

}  // namespace corvane
