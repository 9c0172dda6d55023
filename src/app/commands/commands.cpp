/*
 * Concatenates every command file's rows into one list, in the order the files are listed, moving
 * each row out of its file's temporary vector.
 */
#include "app/commands/commands.h"

namespace pellucor::app {

std::vector<CommandRow> command_rows() {
  std::vector<CommandRow> rows;
  for (auto part : {app_config_commands(), raw_email_commands(), scrub_commands(), review_commands(), dedup_commands(),
                    embed_commands(), cluster_commands(), classify_commands(), model_commands(), ingest_commands(),
                    oauth_session_commands()}) {
    for (auto& row : part) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace pellucor::app
