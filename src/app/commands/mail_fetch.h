// The last steps every mail-acquiring command shares: fetch the sent folder of an authenticated
// IMAP session ("IMAP fetch failed: {client error}" as AppError::Imap) and replace the raw set
// with the list, whose JSON text (written before the list moves into AppState) is the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/command_table.h"
#include "app/context.h"
#include "core/records.h"
#include "mail/imap/client.h"

namespace pellucor::app {

asio::awaitable<AppResult<JsonText>> store_fetched(CommandContext& context, std::vector<RawEmail> emails);

asio::awaitable<AppResult<JsonText>> fetch_and_store(CommandContext& context, mail::imap::ImapSession session,
                                                     std::optional<std::uint32_t> limit);

}  // namespace pellucor::app
