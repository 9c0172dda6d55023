// The bridge's protocol as conversations: rows of steps (a message the page posts, an answer
// the program gives, a new document) with the exact text each step must produce. Ids are the
// program's own random ones; a row names them ("$a") and later steps use them by that name.
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.h"

namespace pellucor::shell {
namespace {

using Kind = PostedField::Kind;

// Builds the exact envelope text a successful reply produces, so expectations compare whole
// strings; ok("null") is the answer to an accepted middle piece.
std::string ok(std::string value_json) { return reply_envelope(app::Reply{true, std::move(value_json)}); }
// The refusal envelope for `text`, as the program sends it back to the page.
std::string refused(std::string_view text) { return reply_envelope(app::Reply{false, std::string(text)}); }

// ---- messages, with "$name" standing for an id answered earlier ----------------------------

PostedMessage first_piece(std::string cmd, std::string text, double total) {
  // Starts an argument text: the command, its first piece and the announced total length, with no
  // call id, since the answer to this message supplies the id.
  PostedMessage m;
  m.cmd = PostedField::string(std::move(cmd));
  m.piece = PostedField::string(std::move(text));
  m.total = PostedField::count(total);
  return m;
}
// A middle piece names its text by call id and its index; index 0 is refused, so the pieces after
// the first count from 1.
PostedMessage piece(std::string cmd, std::string call, double index, std::string text) {
  PostedMessage m;
  m.cmd = PostedField::string(std::move(cmd));
  m.piece = PostedField::string(std::move(text));
  m.call = PostedField::string(std::move(call));
  m.index = PostedField::count(index);
  return m;
}
// The final piece is a whole call message whose argument text is this piece, with the call id and
// index added, so the protocol runs the call once it arrives.
PostedMessage last_piece(std::string cmd, std::string call, double index, std::string text) {
  PostedMessage m = call_message(std::move(cmd), std::move(text));
  m.call = PostedField::string(std::move(call));
  m.index = PostedField::count(index);
  return m;
}
// Copies a valid message and replaces one field through a pointer to member, so a case can break
// exactly one field and keep the rest well formed.
PostedMessage with(PostedMessage m, PostedField PostedMessage::*field, PostedField value) {
  m.*field = std::move(value);
  return m;
}
// A string field built with the second argument false; the cases pass text holding U+FFFD and
// expect the lone-surrogate refusals.
PostedField lone(std::string shown) { return PostedField::string(std::move(shown), false); }

// ---- steps ---------------------------------------------------------------------------------

struct Turn {
  // What a step does to the protocol, and what it must get back.
  enum class Does { Post, Reply, NewDocument, Collect, Holds };
  enum class Wants { Text, NewId, Runs, FirstPiece, Nothing };
  Does does = Does::Post;
  PostedMessage message;  // Post
  // Reply: the call's command, its envelope and how many documents ago it was made.
  std::string command;
  std::string envelope;
  // Subtracted from protocol_.document() when the answer is handed in; 1 addresses the document
  // before the current one.
  std::uint64_t documents_ago = 0;
  Wants wants = Wants::Nothing;
  std::string text;          // Text: the exact answer; NewId, FirstPiece, Collect: the id's name
  RunCall run;               // Runs
  std::size_t held[4] = {};  // Holds: texts, text bytes, answers, answer bytes
};

// Expects the posted message to be answered at once with exactly `answer`.
Turn post(PostedMessage m, std::string answer) {
  return {Turn::Does::Post, std::move(m), {}, {}, 0, Turn::Wants::Text, std::move(answer)};
}
// Expects an answer carrying a fresh id, recorded under `name` so later steps can write "$name".
Turn post_gives_id(PostedMessage m, std::string name) {
  return {Turn::Does::Post, std::move(m), {}, {}, 0, Turn::Wants::NewId, std::move(name)};
}
// Expects the message to run a call instead of being answered; `discard` must match the run's
// discard flag.
Turn post_runs(PostedMessage m, std::string cmd, std::string args, bool discard = false) {
  Turn s{Turn::Does::Post, std::move(m), {}, {}, 0, Turn::Wants::Runs};
  s.run = RunCall{std::move(cmd), std::move(args), discard};
  return s;
}
// The answer to a call of `command` made `ago` documents before the current one.
Turn reply(std::string command, std::string envelope, std::string answer, std::uint64_t ago = 0) {
  return {Turn::Does::Reply, {}, std::move(command), std::move(envelope), ago, Turn::Wants::Text, std::move(answer)};
}
// Expects the envelope to be too long to give whole: the first piece's id is recorded under `name`
// and its text starts the joined answer.
Turn reply_in_pieces(std::string command, std::string envelope, std::string name, std::uint64_t ago = 0) {
  return {Turn::Does::Reply, {}, std::move(command), std::move(envelope), ago, Turn::Wants::FirstPiece,
          std::move(name)};
}
// Asks for every further piece of the answer `name`, as the script does; they must join to `envelope`.
Turn collect(std::string name, std::string envelope) {
  return {Turn::Does::Collect, {}, {}, std::move(envelope), 0, Turn::Wants::Nothing, std::move(name)};
}
Turn new_document() { return {Turn::Does::NewDocument}; }
// Checks the four counters the protocol keeps, in the order the held array documents.
Turn holds(std::size_t texts, std::size_t text_bytes, std::size_t answers, std::size_t answer_bytes) {
  Turn s{Turn::Does::Holds};
  s.held[0] = texts;
  s.held[1] = text_bytes;
  s.held[2] = answers;
  s.held[3] = answer_bytes;
  return s;
}

// The limits default to the protocol's own; limit cases pass small ones such as 100 or 10 bytes so
// a few short pieces reach them.
struct Case {
  const char* name;
  std::vector<Turn> steps;
  std::size_t argument_limit = kHeldArgumentBytes;
  std::size_t answer_limit = kHeldAnswerBytes;
};

// Lets gtest show a failing case by its name instead of by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Accepts exactly 36 characters with dashes at offsets 8, 13, 18 and 23 and lowercase hex
// elsewhere, so "00000000-0000-4000-8000-000000000000" passes and an uppercase id fails.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs a case's steps against one protocol.
class Conversation {
 public:
  // Each conversation gets its own protocol, so ids and held texts never leak from one case into
  // another.
  Conversation(std::size_t argument_limit, std::size_t answer_limit) : protocol_(argument_limit, answer_limit) {}

  // Steps are traced from 1; after a fatal failure the rest are skipped, since they could name ids
  // that step never recorded.
  void run(const std::vector<Turn>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      run(steps[i]);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  // "$name" becomes the id answered under that name.
  void resolve(PostedField& field) {
    // Only string fields starting with '$' are replaced; a literal id such as the all-zero one
    // passes through, which is how unknown ids are posted.
    if (field.kind == Kind::String && field.text.starts_with('$')) {
      const auto found = ids_.find(field.text.substr(1));
      ASSERT_NE(found, ids_.end()) << field.text << " was never answered";
      field.text = found->second;
    }
  }

  void run(const Turn& step) {
    switch (step.does) {
      case Turn::Does::Post: {
        PostedMessage message = step.message;
        // The ASSERT inside resolve only returns from resolve, so its fatal failure has to be
        // checked here to stop the step.
        ASSERT_NO_FATAL_FAILURE(resolve(message.call));
        ASSERT_NO_FATAL_FAILURE(resolve(message.args));
        const Turn::Wants wants = step.wants;
        Step result = protocol_.take(std::move(message));
        if (wants == Turn::Wants::Runs) {
          // On the wrong kind of result the answer text is printed to show what the protocol said
          // instead.
          ASSERT_TRUE(std::holds_alternative<RunCall>(result)) << std::get<AnswerNow>(result).text;
          const RunCall& run = std::get<RunCall>(result);
          EXPECT_EQ(run.cmd, step.run.cmd);
          // Compared with EXPECT_TRUE so a mismatch prints only the two sizes, not the whole
          // argument texts.
          EXPECT_TRUE(run.args == step.run.args)
              << run.args.size() << " bytes run, " << step.run.args.size() << " expected";
          EXPECT_EQ(run.discard_value, step.run.discard_value);
          return;
        }
        ASSERT_TRUE(std::holds_alternative<AnswerNow>(result)) << "ran " << std::get<RunCall>(result).cmd;
        const std::string& text = std::get<AnswerNow>(result).text;
        if (wants == Turn::Wants::NewId) {
          // The answer must be exactly {"ok":true,"value":"<id>"}: the prefix is 20 bytes and the
          // closing quote and brace 2, so substr(20, size - 22) leaves the id; any other shape
          // gives an empty string, which is_uuid rejects.
          const auto value = text.size() > 2 && text.starts_with(R"({"ok":true,"value":")") && text.ends_with("\"}")
                                 ? text.substr(20, text.size() - 22)
                                 : std::string();
          ASSERT_TRUE(is_uuid(value)) << text;
          // Every id handed out must differ from every id this conversation recorded before.
          for (const auto& [name, id] : ids_) EXPECT_NE(id, value) << "the id of $" << name << " again";
          ids_[step.text] = value;
          return;
        }
        EXPECT_EQ(text, step.text);
        return;
      }
      case Turn::Does::Reply: {
        // The answer is tagged with the document its call was made in; a long answer for an older
        // document comes back as kAnswerIsGone.
        const std::string text =
            protocol_.answer(protocol_.document() - step.documents_ago, step.command, step.envelope);
        if (step.wants == Turn::Wants::FirstPiece) {
          // A first piece is \x01, the 36-character id, \x01, then at most kAnswerPieceBytes of
          // the envelope.
          ASSERT_TRUE(text.starts_with('\x01')) << text.substr(0, 80);
          const std::size_t end = text.find('\x01', 1);
          ASSERT_NE(end, std::string::npos);
          const std::string id = text.substr(1, end - 1);
          ASSERT_TRUE(is_uuid(id)) << id;
          ids_[step.text] = id;
          joined_[step.text] = text.substr(end + 1);
          EXPECT_LE(joined_[step.text].size(), kAnswerPieceBytes);
          return;
        }
        // Compared with EXPECT_TRUE so a failure shows only the first 200 bytes of a possibly long
        // answer.
        EXPECT_TRUE(text == step.text) << text.substr(0, 200);
        return;
      }
      case Turn::Does::Collect: {
        // Holds what has arrived of the answer named by this step, starting with the text the
        // first piece carried.
        std::string& joined = joined_[step.text];
        // Bounded: one request per piece the envelope can have, and one more.
        for (std::size_t asked = 0; asked <= step.envelope.size() / (kAnswerPieceBytes / 2) + 1; ++asked) {
          // Asks for the next piece as the script does, naming the answer by its real id.
          Step result = protocol_.take(next_piece_message(ids_.at(step.text)));
          ASSERT_TRUE(std::holds_alternative<AnswerNow>(result));
          const std::string& text = std::get<AnswerNow>(result).text;
          // \x02 marks the last piece; everything after it completes the envelope, which must then
          // match byte for byte.
          if (text.starts_with('\x02')) {
            joined += text.substr(1);
            EXPECT_TRUE(joined == step.envelope) << joined.size() << " bytes joined";
            return;
          }
          // A middle piece repeats the header \x01 id \x01, 38 bytes, which substr(38) strips.
          ASSERT_TRUE(text.starts_with('\x01' + ids_.at(step.text) + '\x01')) << text.substr(0, 80);
          joined += text.substr(38);
        }
        // Reached only if the protocol kept sending middle pieces past the bound.
        FAIL() << "the answer never ended";
      }
      // Drops everything the current document left unfinished and moves the document count on.
      case Turn::Does::NewDocument: protocol_.document_changed(); return;
      case Turn::Does::Holds:
        EXPECT_EQ(protocol_.texts(), step.held[0]);
        EXPECT_EQ(protocol_.text_bytes(), step.held[1]);
        EXPECT_EQ(protocol_.answers(), step.held[2]);
        EXPECT_EQ(protocol_.answer_bytes(), step.held[3]);
        return;
    }
  }

  // The protocol under test, the ids recorded by name, and the answers being joined by name.
  BridgeProtocol protocol_;
  std::map<std::string, std::string> ids_;
  std::map<std::string, std::string> joined_;
};

class Protocol : public ::testing::TestWithParam<Case> {};

TEST_P(Protocol, AnswersEachStepExactly) {
  const Case& c = GetParam();
  Conversation conversation(c.argument_limit, c.answer_limit);
  conversation.run(c.steps);
}

// A reply value of `bytes` whose characters of two and four bytes fall on every byte position
// relative to the piece size, so some cut lands inside one unless the cut avoids it.
std::string long_value(std::size_t bytes, char seed = 'a') {
  // Runs of 0 to 6 seed characters alternate with a two-byte and a four-byte character, so
  // multibyte characters drift across every offset; the result is JSON string text, quotes
  // included.
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += std::string(i % 7, seed);
    text += i % 2 ? "\xC3\xA9" : "\xF0\x9F\x93\xA7";
  }
  std::string json;
  append_json_string(json, text);
  return json;
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Built from the protocol's own refusal texts, so these expectations follow any change to them.
const std::string kNull = ok("null");
const std::string kGone = refused(kArgumentsGone);
const std::string kAnswerIsGone = refused(kAnswerGone);
const std::string kInvalid = refused(kInvalidMessage);

// 16 texts started, then their pieces round-robin, then their calls: each runs with its own text.
std::vector<Turn> sixteen_texts() {
  // Each text is four 4-byte pieces such as "AAA0", announced as 16; after three pieces only 12
  // bytes have arrived, yet holds expects 16 * 16, since announced lengths are counted. Middle
  // pieces go in reverse text order so texts interleave.
  std::vector<Turn> steps;
  auto name = [](int i) { return "t" + std::to_string(i); };
  auto part = [](int i, int k) { return std::string(3, static_cast<char>('A' + i)) + std::to_string(k); };
  for (int i = 0; i < 16; ++i) steps.push_back(post_gives_id(first_piece("set_raw_emails", part(i, 0), 16), name(i)));
  for (int k = 1; k <= 2; ++k) {
    for (int i = 15; i >= 0; --i) steps.push_back(post(piece("set_raw_emails", "$" + name(i), k, part(i, k)), kNull));
  }
  steps.push_back(holds(16, 16 * 16, 0, 0));
  for (int i = 0; i < 16; ++i) {
    steps.push_back(post_runs(last_piece("set_raw_emails", "$" + name(i), 3, part(i, 3)), "set_raw_emails",
                              part(i, 0) + part(i, 1) + part(i, 2) + part(i, 3)));
  }
  steps.push_back(holds(0, 0, 0, 0));
  return steps;
}

// 16 long answers kept at once, collected in reverse order.
std::vector<Turn> sixteen_answers() {
  // Answer i carries a value of kAnswerPieceBytes + 100 * i bytes with its own seed letter, so all
  // sixteen are pieced, differ from one another and are held together until collected in reverse.
  std::vector<Turn> steps;
  for (int i = 0; i < 16; ++i) {
    steps.push_back(reply_in_pieces("get_scrubbed_emails", ok(long_value(kAnswerPieceBytes + 100 * i, 'a' + i)),
                                    "a" + std::to_string(i)));
  }
  for (int i = 15; i >= 0; --i) {
    steps.push_back(collect("a" + std::to_string(i), ok(long_value(kAnswerPieceBytes + 100 * i, 'a' + i))));
  }
  steps.push_back(holds(0, 0, 0, 0));
  return steps;
}

// Over two pieces of value, so it always needs at least three pieces; its size also sets the
// answer limit to just above one such answer.
const std::string kLong = ok(long_value(2 * kAnswerPieceBytes + 5));
const std::size_t kLongSize = kLong.size();

// The final lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Conversations, Protocol,
    ::testing::Values(
        // ---- calls and their shapes ----
        Case{"whole_call_runs", {post_runs(call_message("get_app_config", "{}"), "get_app_config", "{}")}},
        Case{"discarding_call_runs_discarding",
             {post_runs(with(call_message("scrub_emails", "{}"), &PostedMessage::discard_value,
                             PostedField::truth(true)),
                        "scrub_emails", "{}", true),
              post_runs(with(call_message("scrub_emails", "{}"), &PostedMessage::discard_value, PostedField::count(1)),
                        "scrub_emails", "{}", false)}},
        Case{"call_shapes_refused",
             {post(PostedMessage{}, kInvalid),
              post(with(call_message("x", "{}"), &PostedMessage::cmd, PostedField::count(3)), kInvalid),
              post(with(call_message("x", "{}"), &PostedMessage::args, PostedField::other()), kInvalid),
              post(with(call_message("x", "{}"), &PostedMessage::args, PostedField{}), kInvalid),
              post(with(call_message("x", "{}"), &PostedMessage::cmd, PostedField::truth(true)), kInvalid)}},
        Case{"names_are_whole_with_nuls",
             {post_runs(call_message(std::string("get_app_config\0x", 16), "{}"), std::string("get_app_config\0x", 16),
                        "{}")}},
        // A name that lost a lone surrogate is no other name, and runs nothing.
        Case{"lone_surrogate_in_name",
             {post(with(call_message("", "{}"), &PostedMessage::cmd, lone("get_app_config\xEF\xBF\xBDxyz")),
                   refused("Unknown command: get_app_config\xEF\xBF\xBDxyz")),
              post(with(call_message("", "1"), &PostedMessage::cmd, lone("\x01next\xEF\xBF\xBD")),
                   refused("Unknown command: \x01next\xEF\xBF\xBD")),
              post(with(first_piece("", "[", 2), &PostedMessage::cmd, lone("fs.write_file\xEF\xBF\xBD")),
                   refused("Unknown command: fs.write_file\xEF\xBF\xBD")),
              holds(0, 0, 0, 0)}},
        Case{"lone_surrogate_in_arguments",
             {post(with(call_message("set_raw_emails", ""), &PostedMessage::args, lone("{\"a\":\"\xEF\xBF\xBD\"}")),
                   refused("Invalid arguments for command set_raw_emails: lone surrogate in the argument text")),
              post(with(first_piece("set_raw_emails", "", 9), &PostedMessage::piece, lone("{\xEF\xBF\xBD")),
                   refused("Invalid arguments for command set_raw_emails: lone surrogate in the argument text")),
              post_gives_id(first_piece("set_raw_emails", "{\"a\":", 9), "t"),
              post(with(piece("set_raw_emails", "$t", 1, ""), &PostedMessage::piece, lone("\xEF\xBF\xBD")),
                   refused("Invalid arguments for command set_raw_emails: lone surrogate in the argument text")),
              // The refused piece ended its text.
              post(last_piece("set_raw_emails", "$t", 1, "1}"), kGone), holds(0, 0, 0, 0)}},

        // ---- argument texts in pieces ----
        Case{"pieces_join_to_the_whole_text",
             {post_gives_id(first_piece("set_raw_emails", "{\"emails\":[{\"bo", 31), "t"),
              post(piece("set_raw_emails", "$t", 1, "dy\":\"caf\xC3\xA9 "), kNull), holds(1, 31, 0, 0),
              post_runs(last_piece("set_raw_emails", "$t", 2, "\xF0\x9F\x98\x80\"}]}"), "set_raw_emails",
                        "{\"emails\":[{\"body\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}"),
              holds(0, 0, 0, 0),
              // Used once.
              post(last_piece("set_raw_emails", "$t", 3, "1"), kGone)}},
        Case{"last_piece_carries_the_discard_flag",
             {post_gives_id(first_piece("scrub_emails", "{", 2), "t"),
              post_runs(with(last_piece("scrub_emails", "$t", 1, "}"), &PostedMessage::discard_value,
                             PostedField::truth(true)),
                        "scrub_emails", "{}", true)}},
        Case{
            "pieces_out_of_order_end_the_text",
            {post_gives_id(first_piece("set_raw_emails", "[1,", 7), "t"),
             post(piece("set_raw_emails", "$t", 2, "3,"), kGone), post(piece("set_raw_emails", "$t", 1, "2,"), kGone),
             post_gives_id(first_piece("set_raw_emails", "[1,", 7), "u"),
             post(last_piece("set_raw_emails", "$u", 2, "4]"), kGone), holds(0, 0, 0, 0),
             post_gives_id(first_piece("set_raw_emails", "[1,", 7), "v"),
             post(piece("set_raw_emails", "$v", 1, "2,"), kNull), post(piece("set_raw_emails", "$v", 1, "2,"), kGone)}},
        Case{"unknown_ids_are_gone",
             {post(piece("set_raw_emails", "00000000-0000-4000-8000-000000000000", 1, "x"), kGone),
              post(last_piece("set_raw_emails", "d:1", 1, R"({"alone":true})"), kGone),
              post(last_piece("set_raw_emails", "", 1, "{}"), kInvalid)}},
        // A text is joined only for the command that announced it.
        Case{"pieces_for_another_command",
             {post_gives_id(first_piece("dialog.save", "{\"defaultPath\":", 22), "t"),
              post(last_piece("fs.write_file", "$t", 1, "\"a.zip\"}"), kGone),
              post(last_piece("dialog.save", "$t", 1, "\"a.zip\"}"), kGone)}},
        Case{"texts_keep_their_announced_length",
             {post(first_piece("set_raw_emails", "[1,2]", 4), kInvalid),
              post_gives_id(first_piece("set_raw_emails", "[1,", 5), "t"),
              post(piece("set_raw_emails", "$t", 1, "2,3]"), kInvalid), holds(0, 0, 0, 0),
              post_gives_id(first_piece("set_raw_emails", "[1,", 5), "u"),
              post(last_piece("set_raw_emails", "$u", 1, "]"), kInvalid),
              post_gives_id(first_piece("set_raw_emails", "[\xF0\x9F\x98\x80", 4), "v"),  // a pair is two units
              post_runs(last_piece("set_raw_emails", "$v", 1, "]"), "set_raw_emails", "[\xF0\x9F\x98\x80]")}},
        Case{"piece_shapes_refused",
             {post(with(first_piece("x", "[", 2), &PostedMessage::total, PostedField{}), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::total, PostedField::count(-1)), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::total, PostedField::count(2.5)), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::total, PostedField::string("2")), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::index, PostedField::count(0)), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::cmd, PostedField{}), kInvalid),
              post(with(first_piece("x", "[", 2), &PostedMessage::piece, PostedField::count(1)), kInvalid),
              post_gives_id(first_piece("x", "[", 3), "t"),
              post(with(piece("x", "$t", 1, "1"), &PostedMessage::index, PostedField{}), kInvalid),
              post_gives_id(first_piece("x", "[", 3), "u"),
              post(with(piece("x", "$u", 1, "1"), &PostedMessage::call, PostedField::count(1)), kInvalid),
              post(piece("x", "$u", 0, "1"), kInvalid),
              // The refusal of a message naming the text ended it.
              post(last_piece("x", "$u", 1, "1]"), kGone), holds(0, 0, 0, 0)}},

        // ---- limits ----
        // A text counts with its announced length before it arrives; the call that would go past
        // the limit is refused, and the texts under way go on.
        Case{"limit_refuses_only_the_new_call",
             {post_gives_id(first_piece("set_raw_emails", "[", 60), "t"), holds(1, 60, 0, 0),
              post(first_piece("fs.write_file", "{", 41),
                   refused("Arguments for fs.write_file not accepted: unfinished argument texts may hold at most 100 "
                           "bytes")),
              post_gives_id(first_piece("set_raw_emails", "{", 40), "u"), holds(2, 100, 0, 0),
              post(first_piece("scrub_emails", "{", 1),
                   refused("Arguments for scrub_emails not accepted: unfinished argument texts may hold at most 100 "
                           "bytes")),
              post(piece("set_raw_emails", "$t", 1, std::string(58, '1')), kNull),
              post_runs(last_piece("set_raw_emails", "$t", 2, "]"), "set_raw_emails", "[" + std::string(58, '1') + "]"),
              holds(1, 40, 0, 0), post_gives_id(first_piece("scrub_emails", "{", 60), "v")},
             100},
        // Non-ASCII text takes more bytes than its length: a text under way keeps going past the limit.
        Case{"text_under_way_may_pass_the_limit",
             {post_gives_id(first_piece("set_raw_emails", "\xC3\xA9", 8), "t"),
              post(piece("set_raw_emails", "$t", 1, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), kNull), holds(1, 11, 0, 0),
              post(first_piece("scrub_emails", "{", 1),
                   refused("Arguments for scrub_emails not accepted: unfinished argument texts may hold at most 10 "
                           "bytes")),
              post_runs(last_piece("set_raw_emails", "$t", 2, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"),
                        "set_raw_emails", "\xC3\xA9" + repeat("\xE2\x82\xAC", 7))},
             10},
        Case{"answer_limit_refuses_only_the_new_answer",
             {reply_in_pieces("get_scrubbed_emails", kLong, "a"),
              reply("get_deduped_emails", kLong,
                    refused("Answer of get_deduped_emails not delivered: answers waiting to be collected may hold at "
                            "most " +
                            std::to_string(kLongSize + 10) + " bytes")),
              holds(0, 0, 1, kLongSize), reply("get_cluster_labels", "[]", "[]"), collect("a", kLong),
              reply_in_pieces("get_deduped_emails", kLong, "b"), collect("b", kLong)},
             kHeldArgumentBytes,
             kLongSize + 10},
        Case{"sixteen_texts_at_once", sixteen_texts()}, Case{"sixteen_answers_at_once", sixteen_answers()},

        // ---- answers ----
        Case{"short_answers_are_given_whole",
             {reply("set_raw_emails", ok("2"), ok("2")),
              reply("scrub_emails", refused("Scrub error: x"), refused("Scrub error: x")), holds(0, 0, 0, 0)}},
        Case{"long_answer_in_pieces_once",
             {reply_in_pieces("ingest_mbox", kLong, "a"), holds(0, 0, 1, kLongSize),
              post(next_piece_message("00000000-0000-4000-8000-000000000000"), kAnswerIsGone), collect("a", kLong),
              holds(0, 0, 0, 0), post(next_piece_message("$a"), kAnswerIsGone),
              post(with(next_piece_message(""), &PostedMessage::args, lone("\xEF\xBF\xBD")), kAnswerIsGone)}},
        Case{"envelope_at_the_piece_size_is_whole",
             {reply("ingest_mbox", std::string(kAnswerPieceBytes, 'x'), std::string(kAnswerPieceBytes, 'x'))}},

        // ---- documents ----
        Case{"new_document_drops_everything",
             {post_gives_id(first_piece("set_raw_emails", "[1,", 5), "t"), reply_in_pieces("ingest_mbox", kLong, "a"),
              holds(1, 5, 1, kLongSize), new_document(), holds(0, 0, 0, 0),
              post(last_piece("set_raw_emails", "$t", 1, "2]"), kGone), post(next_piece_message("$a"), kAnswerIsGone)}},
        // Another document's text and answer are out of reach even by their ids.
        Case{"another_documents_pieces",
             {post_gives_id(first_piece("set_raw_emails", "[1,", 5), "t"), reply_in_pieces("ingest_mbox", kLong, "a"),
              new_document(), post(piece("set_raw_emails", "$t", 1, "2"), kGone),
              post(next_piece_message("$a"), kAnswerIsGone),
              // An answer for a call of the document before: short ones as they are, long ones gone.
              reply("ingest_mbox", kLong, kAnswerIsGone, 1), reply("set_raw_emails", ok("2"), ok("2"), 1),
              holds(0, 0, 0, 0),
              // The new document's own work is untouched by the old one's.
              post_gives_id(first_piece("set_raw_emails", "[1,", 5), "u"),
              post_runs(last_piece("set_raw_emails", "$u", 1, "2]"), "set_raw_emails", "[1,2]")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A first piece's announced length is counted, never reserved: announcing nearly the whole limit
// allocates no more than the piece that came.
TEST(Protocol, BuffersGrowWithWhatArrives) {
  // The protocol takes its default limits, so the announced length below is just under the real
  // argument limit.
  BridgeProtocol protocol;
  // Bytes the allocator has handed out: arena blocks in use plus separately mapped blocks, the
  // latter being where one large reservation would show.
  const auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::size_t before = in_use();
  // A first piece is answered at once with its new id; only its few bytes of text actually arrive.
  const Step answer = protocol.take(first_piece("fs.write_file", "{\"data\":\"", kHeldArgumentBytes - 1));
  ASSERT_TRUE(std::holds_alternative<AnswerNow>(answer));
  EXPECT_TRUE(std::get<AnswerNow>(answer).text.starts_with(R"({"ok":true,"value":")"));
  // The counter holds the announced length, not the bytes received.
  EXPECT_EQ(protocol.text_bytes(), kHeldArgumentBytes - 1);
  // Growth must stay under 1 MiB, far below the announced length, so nothing was reserved for it.
  EXPECT_LT(in_use() - before, std::size_t{1} << 20) << "the announced length was reserved";
  // Dropping the document must also give back what the text did use, to within 64 KiB of the
  // starting point.
  protocol.document_changed();
  EXPECT_LE(in_use(), before + (std::size_t{1} << 16));
}

}  // namespace
}  // namespace pellucor::shell
