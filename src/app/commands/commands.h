// The command list: the rows of every command the page may call (25), from one function per
// command file, concatenated by command_rows(). Each file's header comment lists its commands'
// slot sequences. A command is callable only when its file's rows are listed in command_rows():
// there is no placeholder row for a name without a body.
#pragma once

#include <vector>

#include "app/command_table.h"

namespace pellucor::app {

// Every command's row, each name once.
std::vector<CommandRow> command_rows();

std::vector<CommandRow> app_config_commands();     // get_app_config
std::vector<CommandRow> raw_email_commands();      // set_raw_emails
std::vector<CommandRow> scrub_commands();          // scrub_emails
std::vector<CommandRow> review_commands();         // get_scrubbed_emails, save_reviewed_emails,
                                                   // save_interrogation_results, update_settings
std::vector<CommandRow> dedup_commands();          // deduplicate_emails, get_deduped_emails
std::vector<CommandRow> embed_commands();          // embed_emails
std::vector<CommandRow> cluster_commands();        // cluster_emails, get_cluster_labels, get_cluster_emails
std::vector<CommandRow> classify_commands();       // classify_emails, get_email_classifications
std::vector<CommandRow> model_commands();          // check_model_status, download_model,
                                                   // check_ner_model_status, download_ner_model
std::vector<CommandRow> ingest_commands();         // ingest_mbox, connect_imap
std::vector<CommandRow> oauth_session_commands();  // connect_imap_oauth, fetch_oauth_emails,
                                                   // check_oauth_session, sign_out_oauth

}  // namespace pellucor::app
