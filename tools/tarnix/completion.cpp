// SPDX-License-Identifier: MIT
// Walks the command table once and writes one case per command path: the words that may
// come next there. The shell function finds the path by matching the words typed so far
// against the known subcommand names, so options and their values in between are skipped.
#include "completion.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

namespace tarnix::tool {

namespace {

struct Level {
  std::string path;                       // "/i2c/get"; "" for the top
  std::vector<std::string> words;         // subcommands and option names offered here
  std::vector<std::string> file_options;  // options whose value is a file name
  bool file_positional = false;           // a positional argument that names a file
};

bool names_file(const std::string& type_name) {
  return type_name.find("FILE") != std::string::npos;
}

void walk(const CLI::App& app, const std::string& path, std::vector<Level>& levels) {
  Level level;
  level.path = path;
  for (const CLI::App* sub : app.get_subcommands(
           [](const CLI::App* s) { return !s->get_name().empty() && !s->get_group().empty(); }))
    level.words.push_back(sub->get_name());
  for (const CLI::Option* opt : app.get_options()) {
    // Options without a group are hidden from the help; they stay out of completion too.
    if (opt->get_group().empty()) continue;
    if (opt->get_positional()) {
      if (names_file(opt->get_type_name()) || opt->get_name() == "SCRIPT")
        level.file_positional = true;
      continue;
    }
    for (const std::string& n : opt->get_lnames()) {
      level.words.push_back("--" + n);
      if (opt->get_expected_min() > 0 && names_file(opt->get_type_name()))
        level.file_options.push_back("--" + n);
    }
    for (const std::string& n : opt->get_snames()) level.words.push_back("-" + n);
  }
  levels.push_back(level);
  for (const CLI::App* sub : app.get_subcommands(
           [](const CLI::App* s) { return !s->get_name().empty() && !s->get_group().empty(); }))
    walk(*sub, path + "/" + sub->get_name(), levels);
}

std::string joined(const std::vector<std::string>& words, const char* sep) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
  std::vector<Level> levels;
  walk(app, "", levels);
  const std::string name = app.get_name().empty() ? "tarnix" : app.get_name();
  std::vector<std::string> paths;
  std::vector<std::string> file_options;
  for (const Level& l : levels) {
    if (!l.path.empty()) paths.push_back(l.path);
    for (const std::string& o : l.file_options) file_options.push_back(l.path + ":" + o);
  }

  std::ostringstream s;
  s << "# bash completion for " << name << ", written by '" << name << " --bash-completion'\n"
    << "_" << name << "() {\n"
    << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path= i\n"
    << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "    case \"$path/${COMP_WORDS[i]}\" in\n"
    << "      " << (paths.empty() ? std::string("/") : joined(paths, "|"))
    << ") path=\"$path/${COMP_WORDS[i]}\" ;;\n"
    << "    esac\n"
    << "  done\n";
  if (!file_options.empty()) {
    s << "  case \"$path:$prev\" in\n"
      << "    " << joined(file_options, "|") << ")\n"
      << "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "      return ;;\n"
      << "  esac\n";
  }
  s << "  local words=\n"
    << "  case \"$path\" in\n";
  for (const Level& l : levels) {
    s << "    \"" << l.path << "\") words=\"" << joined(l.words, " ") << "\"";
    if (l.file_positional) s << "\n      [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- \"$cur\"))";
    s << " ;;\n";
  }
  s << "  esac\n"
    << "  COMPREPLY+=($(compgen -W \"$words\" -- \"$cur\"))\n"
    << "}\n"
    << "complete -F _" << name << " " << name << "\n";
  return s.str();
}

}  // namespace tarnix::tool
