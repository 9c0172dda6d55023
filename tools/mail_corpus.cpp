/*
 * Generates synthetic sent mail from one seeded random source, so the same seed and call sequence
 * give the same mails. The constructor fixes one sending user; each next() either builds a new
 * message from a topic's subject and sentence templates or, once originals exist, sometimes copies
 * one of the last 300 originals with a small change. Template markers are replaced by generated
 * values while counters record how many personal-data fields went into the headers and into the
 * body. next() moves a shared minute clock that stamp turns into dates and a Message-ID, and the
 * static to_mbox and ground_truth_line turn one mail into an mbox entry and one JSON truth line.
 */
#include "mail_corpus.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "core/json_writer.h"

namespace pellucor::corpus {

namespace detail {

// Each name has the text used in display names and greetings and a plain lower-case ASCII form
// used to build addresses, so accented names still give ASCII addresses.
struct Name {
  std::string_view display;  // as written
  std::string_view ascii;    // for addresses
};

// Drawn by index in the constructor and person(), and picked whole for the PERSON, CONTACT,
// CLIENT, AGENDA and greeting text.
inline constexpr std::array<Name, 40> kFirst = {{
    {"Anna", "anna"},         {"James", "james"},   {"Priya", "priya"},   {"Oliver", "oliver"}, {"Sophie", "sophie"},
    {"Mohammed", "mohammed"}, {"Emma", "emma"},     {"Liam", "liam"},     {"Chloe", "chloe"},   {"Daniel", "daniel"},
    {"Grace", "grace"},       {"Tom", "tom"},       {"Hannah", "hannah"}, {"Raj", "raj"},       {"Lucy", "lucy"},
    {"Ben", "ben"},           {"Sarah", "sarah"},   {"Marcus", "marcus"}, {"Fatima", "fatima"}, {"Peter", "peter"},
    {"Olivia", "olivia"},     {"George", "george"}, {"Aisha", "aisha"},   {"Harry", "harry"},   {"Mia", "mia"},
    {"Jack", "jack"},         {"Ella", "ella"},     {"Samuel", "samuel"}, {"Zoë", "zoe"},       {"José", "jose"},
    {"Søren", "soren"},       {"Łukasz", "lukasz"}, {"Chiara", "chiara"}, {"Kenji", "kenji"},   {"Ines", "ines"},
    {"Noah", "noah"},         {"Freya", "freya"},   {"Omar", "omar"},     {"Ruth", "ruth"},     {"Ivan", "ivan"},
}};

// Several display forms hold an apostrophe or non-ASCII letters; the non-ASCII ones make
// encode_word emit an encoded word in the From, To and Cc headers.
inline constexpr std::array<Name, 40> kLast = {{
    {"Smith", "smith"},
    {"Patel", "patel"},
    {"Jones", "jones"},
    {"Williams", "williams"},
    {"Brown", "brown"},
    {"Taylor", "taylor"},
    {"Davies", "davies"},
    {"Evans", "evans"},
    {"Wilson", "wilson"},
    {"Thomas", "thomas"},
    {"Johnson", "johnson"},
    {"Roberts", "roberts"},
    {"Khan", "khan"},
    {"Walker", "walker"},
    {"Wright", "wright"},
    {"Robinson", "robinson"},
    {"Thompson", "thompson"},
    {"White", "white"},
    {"Hughes", "hughes"},
    {"Edwards", "edwards"},
    {"Green", "green"},
    {"Hall", "hall"},
    {"Wood", "wood"},
    {"Harris", "harris"},
    {"Clarke", "clarke"},
    {"Lewis", "lewis"},
    {"Murphy", "murphy"},
    {"Kaur", "kaur"},
    {"O'Brien", "obrien"},
    {"Müller", "muller"},
    {"García", "garcia"},
    {"Nguyễn", "nguyen"},
    {"Kowalski", "kowalski"},
    {"Okafor", "okafor"},
    {"Rossi", "rossi"},
    {"Tanaka", "tanaka"},
    {"Ólafsdóttir", "olafsdottir"},
    {"Novak", "novak"},
    {"Fischer", "fischer"},
    {"Dubois", "dubois"},
}};

// Used for the user's own address, every Message-ID, and recipients in work topics; personal
// topics draw recipients from the personal domains instead.
inline constexpr std::array<std::string_view, 8> kWorkDomains = {
    "acme-widgets.co.uk",  "northwind.com",        "globex.io", "initech.co.uk", "umbrella-health.org",
    "stark-logistics.com", "wayne-partners.co.uk", "hooli.dev"};
inline constexpr std::array<std::string_view, 5> kPersonalDomains = {"gmail.com", "outlook.com", "yahoo.co.uk",
                                                                     "proton.me", "icloud.com"};
inline constexpr std::array<std::string_view, 10> kCompanies = {
    "Acme Widgets Ltd",   "Northwind Traders Ltd",     "Globex Holdings PLC", "Initech Solutions Ltd",
    "Bright & Sons Ltd",  "Harbour View Partners LLP", "Cobalt Data Limited", "Riverside Dental Ltd",
    "Keystone Legal LLP", "Maple Leaf Catering Ltd"};
inline constexpr std::array<std::string_view, 12> kStreets = {
    "Baker Street", "High Street",  "Station Road", "Church Lane", "Victoria Avenue", "Mill Lane",
    "Park Road",    "Queens Drive", "Elm Grove",    "Kings Court", "Oak Close",       "Market Square"};
inline constexpr std::array<std::string_view, 12> kPostcodes = {"SW1A 1AA", "EC1A 1BB", "W1A 0AX",  "M1 1AE",
                                                                "B33 8TH",  "CR2 6XH",  "DN55 1PT", "LS1 4AP",
                                                                "G2 3BZ",   "EH1 1YZ",  "BS1 5TR",  "N1 9GU"};
inline constexpr std::array<std::string_view, 8> kTowns = {"London",  "Manchester", "Leeds",   "Bristol",
                                                           "Glasgow", "Edinburgh",  "Croydon", "Birmingham"};
inline constexpr std::array<std::string_view, 6> kTitles = {"Dr", "Mr", "Mrs", "Ms", "Prof", "Miss"};
inline constexpr std::array<std::string_view, 6> kJobTitles = {
    "Account Manager", "Senior Analyst", "Operations Lead", "Finance Officer", "Project Coordinator", "Head of IT"};
inline constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// personal sets the mail's ground-truth is_personal flag and decides whether generated addresses
// use personal or work domains; subjects and sentences are templates passed through fill.
struct Topic {
  std::string_view name;
  bool personal;
  std::array<std::string_view, 3> subjects;
  std::array<std::string_view, 6> sentences;  // {KIND} marks personal data to fill in
};

// Markers: {PHONE} {INTL} {EMAIL} {ADDRESS} {POSTCODE} {NINO} {SSN} {CARD} {IP} {SORT} {ACCOUNT}
// {VAT} {PO} {COMPANY} {PERSON} {TITLED} {IBAN} {CONTACT} {CLIENT} {AGENDA} {CODE}; {AMOUNT} and
// {DAY} are not personal.
inline constexpr std::array<Topic, 12> kTopics = {{
    {"project update",
     false,
     {"Project update for {COMPANY}", "Status of the migration", "Weekly update"},
     {"The migration to the new platform is about 80% done and we expect to finish by {DAY}.",
      "{TITLED} signed off the design yesterday, so we can start the build.",
      "The staging server at {IP} is back up after the patch.", "Please send comments to {EMAIL} before the review.",
      "Call with {AGENDA} went well; they want a demo next week.",
      "Ticket {CODE} tracks the remaining work on the reporting module."}},
    {"invoice",
     false,
     {"Invoice {PO}", "Payment for {COMPANY}", "Overdue invoice"},
     {"Please find the details of invoice {PO} for {AMOUNT} below.",
      "Payment should go to sort code {SORT}, {ACCOUNT}.", "For international transfers use IBAN {IBAN}.",
      "Our VAT number is {VAT}, which should appear on the remittance.",
      "The invoice was raised for {COMPANY} and is due on {DAY}.",
      "If anything is unclear, call the accounts team on {PHONE}."}},
    {"meeting",
     false,
     {"Meeting on {DAY}", "Agenda for Thursday", "Catch-up next week"},
     {"Agenda for {AGENDA} is attached; we will start at 10:00.",
      "The meeting will be at our office, {ADDRESS}, {POSTCODE}.", "If you are running late, ring me on {PHONE}.",
      "{CONTACT} will host the session and take notes.", "We will dial in the team from {COMPANY} on {INTL}.",
      "Room booking reference is {CODE}."}},
    {"hiring",
     false,
     {"Candidate feedback", "Interview schedule", "Offer letter"},
     {"{CLIENT} has accepted the interview slot on {DAY}.", "The candidate can be reached on {PHONE} or at {EMAIL}.",
      "For payroll we will need the NI number, which is {NINO}.", "{TITLED} will join the panel for the second round.",
      "The offer is {AMOUNT} plus the usual benefits.", "Interview with {AGENDA} is confirmed for the afternoon."}},
    {"it support",
     false,
     {"Laptop issue", "VPN access", "Password reset request"},
     {"My laptop cannot reach the VPN gateway at {IP} since the update.", "The asset tag on the machine is {CODE}.",
      "You can reach me on {PHONE} while I am working from home.",
      "The error started after installing version v2.3 of the client.",
      "Please reset the account for {PERSON}, who joined this week.", "Logs were sent to {EMAIL} this morning."}},
    {"contract",
     false,
     {"Contract renewal", "Signed agreement", "Terms for {COMPANY}"},
     {"Attached is the signed agreement with {COMPANY}.", "The registered office is {ADDRESS}, {POSTCODE}.",
      "{CONTACT} is our point of contact for the renewal.", "Purchase order {PO} covers the first year.",
      "Our VAT registration is {VAT}.", "Any questions to {EMAIL}, please."}},
    {"family",
     true,
     {"Sunday lunch", "Mum's birthday", "Half term plans"},
     {"Mum says lunch is at 1pm on {DAY}, bring pudding.",
      "The new address is {ADDRESS}, {POSTCODE}, if you want to send a card.", "Call me on {PHONE} when you get this.",
      "{PERSON} is coming too, with the kids.",
      "I paid for the present, so send me your half: sort code {SORT}, {ACCOUNT}.",
      "Can you believe it has been a year already?"}},
    {"holiday",
     true,
     {"Holiday booking", "Flights to Lisbon", "Our trip"},
     {"The booking reference is {CODE} and the flight leaves at 07:40.",
      "I used my card ending in {CARD} for the deposit.", "Hotel number is {INTL} in case you need it.",
      "We land on {DAY} and {PERSON} will pick us up.", "Total came to {AMOUNT} for the two of us.",
      "Remember your passport this time!"}},
    {"friends",
     true,
     {"Drinks on Friday?", "Long time no see", "Party at ours"},
     {"Drinks at the Crown on {DAY}, you in?", "{PERSON} said she might come along too.",
      "My new number is {PHONE}, the old one is gone.", "The party is at {ADDRESS}, {POSTCODE}, from 8pm.",
      "Email {EMAIL} if you lose this.", "It has been far too long."}},
    {"health",
     true,
     {"Appointment", "Dentist on {DAY}", "Prescription"},
     {"Your appointment with {TITLED} is at 9:30 on {DAY}.", "The surgery is at {ADDRESS}, {POSTCODE}.",
      "They asked for my NHS details and NI number {NINO}.", "Ring the clinic on {PHONE} if you need to change it.",
      "The prescription code is {CODE}.", "Feeling much better now, thanks for asking."}},
    {"money",
     true,
     {"Rent", "Tax return", "Splitting the bills"},
     {"Rent for this month is {AMOUNT}, same as before.", "Pay it to sort code {SORT}, {ACCOUNT}, please.",
      "My SSN from the US job is {SSN}, the accountant needs it.", "The card on file is {CARD}, expiring next year.",
      "Bank transfer from abroad: IBAN {IBAN}.", "The accountant at {COMPANY} will file it by {DAY}."}},
    {"hobbies",
     true,
     {"Club fixtures", "Book club", "Running this weekend"},
     {"Book club is at {PERSON}'s place on {DAY}.", "The club secretary is {CONTACT}.",
      "Parkrun starts at 9am; meet at {ADDRESS}.", "Membership is {AMOUNT} for the year.",
      "Text me on {PHONE} if it rains.", "I finally finished that 900-page novel."}},
}};

// Fillers carry no markers, so adding one never changes the personal-data counts; near_duplicate
// relies on this when it inserts one.
inline constexpr std::array<std::string_view, 6> kFillers = {"Let me know if you have any questions.",
                                                             "Thanks again for your help with this.",
                                                             "I will follow up once I hear back.",
                                                             "Hope you are keeping well.",
                                                             "No rush on this one.",
                                                             "Speak soon."};

}  // namespace detail

// The seed feeds the generator and is kept in seed_ for the Message-IDs; the user's names, domain,
// company and phone are the first draws, so they depend on the seed alone.
MailCorpus::MailCorpus(std::uint64_t seed) : rng_(seed), seed_(seed) {
  user_first_ = &detail::kFirst[rng_.below(detail::kFirst.size())];
  user_last_ = &detail::kLast[rng_.below(detail::kLast.size())];
  work_domain_ = rng_.pick(detail::kWorkDomains);
  user_company_ = rng_.pick(detail::kCompanies);
  user_phone_ = "+44 20 7946 " + rng_.digits(4);
  minutes_ = 0;
}

// Returns the next mail; each call also bumps index_, which stamp writes into the Message-ID and
// the raw id.
CorpusMail MailCorpus::next() {
  ++index_;
  // The clock advances 20 to 419 minutes before each stamp, so dates strictly increase and even
  // the first mail is dated at least 00:20 on 1 January 2024.
  minutes_ += 20 + rng_.below(400);
  // A near duplicate is stamped afresh with its own date and Message-ID but is not stored, so
  // every copy is made from an original, never from another copy.
  if (!originals_.empty() && rng_.chance(9)) {
    CorpusMail mail = near_duplicate(originals_[rng_.below(originals_.size())]);
    stamp(mail);
    return mail;
  }
  CorpusMail mail = original();
  stamp(mail);
  originals_.push_back(mail);
  // Only the last 300 originals are kept, which bounds memory and limits how far back a duplicate
  // can point.
  if (originals_.size() > 300) originals_.pop_front();
  return mail;
}

// The separator line must come first and uses the asctime-style from_line_date; display names and
// a non-ASCII subject are encoded so the header lines stay ASCII.
std::string MailCorpus::to_mbox(const CorpusMail& mail, std::string_view sender_address) {
  std::string m;
  // Only a size hint: twice the body covers base64 growth (about four thirds) plus the headers.
  m.reserve(mail.raw.body.size() * 2 + 600);
  m += "From ";
  m += sender_address;
  m += ' ';
  m += mail.from_line_date;
  m += '\n';
  m += "From: " + encode_address(mail.raw.from) + "\n";
  m += "To: " + join_addresses(mail.raw.to) + "\n";
  if (!mail.raw.cc.empty()) m += "Cc: " + join_addresses(mail.raw.cc) + "\n";
  m += "Subject: " + encode_word(mail.raw.subject) + "\n";
  m += "Date: " + mail.date_header + "\n";
  m += "Message-ID: <" + mail.raw.message_id + ">\n";
  m += "MIME-Version: 1.0\n";
  const std::string body_part = body_entity(mail);
  if (mail.has_attachment) {
    // The first 16 characters of the Message-ID are the random hex digits stamp writes first, so
    // the boundary differs between mails.
    const std::string boundary = "=_part_" + mail.raw.message_id.substr(0, 16);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    m += "This is a multi-part message in MIME format.\n\n--" + boundary + "\n";
    m += body_part;
    m += "\n--" + boundary + "\n";
    m += "Content-Type: application/pdf; name=\"statement.pdf\"\n";
    m += "Content-Disposition: attachment; filename=\"statement.pdf\"\n";
    m += "Content-Transfer-Encoding: base64\n\n";
    // The attachment is a short PDF-like text naming the Message-ID, base64-encoded and wrapped at
    // 76 characters with each line ending in a newline, so the closing boundary begins a line.
    m += wrap76(base64_encode("%PDF-1.4\n% generated statement " + mail.raw.message_id + "\n%%EOF\n"));
    m += "--" + boundary + "--\n";
  } else {
    m += body_part;
  }
  // The extra blank line separates this entry from the next separator line.
  m += '\n';
  return m;
}

// pii_total_fields is derived as the sum of the two counts, e.g. 4 header fields and 6 body fields
// give 10; duplicate_of_message_id is only set for near duplicates.
std::string MailCorpus::ground_truth_line(const CorpusMail& mail) {
  JsonWriter w;
  w.begin_object();
  w.key("message_id");
  w.string(mail.raw.message_id);
  w.key("subject");
  w.string(mail.raw.subject);
  w.key("is_personal");
  w.boolean(mail.is_personal);
  w.key("topic");
  w.string(mail.topic);
  w.key("pii_header_fields");
  w.u64(mail.pii_header_fields);
  w.key("pii_body_fields");
  w.u64(mail.pii_body_fields);
  w.key("pii_total_fields");
  w.u64(mail.pii_header_fields + mail.pii_body_fields);
  w.key("has_attachment");
  w.boolean(mail.has_attachment);
  w.key("duplicate_of_message_id");
  w.string(mail.duplicate_of_message_id);
  w.end_object();
  // take is called on an rvalue, so the writer is not used after this point.
  std::string line = std::move(w).take();
  line += '\n';
  return line;
}

// Returns the same address on every call: the dotted ASCII first and last name at the work domain
// chosen in the constructor.
std::string MailCorpus::sender_address() const {
  return std::string(user_first_->ascii) + "." + std::string(user_last_->ascii) + "@" + std::string(work_domain_);
}

// Draws a first name, a last name, the domain, then one of three local-part styles: first.last,
// initial plus last name, or both names run together with two random digits, e.g. anna.smith,
// asmith or annasmith07. The draw order fixes what a given seed produces.
MailCorpus::Person MailCorpus::person(bool personal) {
  Person p{&detail::kFirst[rng_.below(detail::kFirst.size())], &detail::kLast[rng_.below(detail::kLast.size())], {}};
  const std::string_view domain = personal ? rng_.pick(detail::kPersonalDomains) : rng_.pick(detail::kWorkDomains);
  switch (rng_.below(3)) {
    case 0: p.address = std::string(p.first->ascii) + "." + std::string(p.last->ascii); break;
    case 1: p.address = std::string(p.first->ascii.substr(0, 1)) + std::string(p.last->ascii); break;
    default: p.address = std::string(p.first->ascii) + std::string(p.last->ascii) + rng_.digits(2); break;
  }
  p.address += "@";
  p.address += domain;
  return p;
}

std::string MailCorpus::full(const Person& p) {
  return std::string(p.first->display) + " " + std::string(p.last->display);
}

// Each recipient counts one field for its address and one more when it carries a display name, so
// "Name <addr>" adds 2 and a bare address adds 1.
std::string MailCorpus::address_entry(const Person& p, std::uint64_t& pii) {
  pii += 1;  // the address
  if (rng_.chance(75)) {
    pii += 1;  // the display name
    return full(p) + " <" + p.address + ">";
  }
  return p.address;
}

// Copies the text and replaces each {KIND} with value(kind); counting happens in value, so the
// caller's counter grows by one per personal marker, and text without markers comes back
// unchanged.
std::string MailCorpus::fill(std::string_view text, bool personal, std::uint64_t& pii) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const std::size_t close = text.find('}', open);
    const std::string_view kind = text.substr(open + 1, close - open - 1);
    out += value(kind, personal, pii);
    // Scanning resumes after the closing brace, so a marker's own text is never copied out.
    i = close + 1;
  }
  return out;
}

// AMOUNT and DAY return before the counter is bumped, so they never count as personal data; every
// other kind, an unknown one included, counts one field.
std::string MailCorpus::value(std::string_view kind, bool personal, std::uint64_t& pii) {
  using namespace detail;
  // Amounts run from £50.00 to £5049.99: below(5000) adds 0 to 4999 to 50, and two random digits
  // give the pence.
  if (kind == "AMOUNT") return "£" + std::to_string(50 + rng_.below(5000)) + "." + rng_.digits(2);
  // Days stop at 28, so every month has the date; the weekday is drawn on its own and need not
  // match it.
  if (kind == "DAY")
    return std::string(rng_.pick(kWeekdays)) + " " + std::to_string(1 + rng_.below(28)) + " " +
           std::string(rng_.pick(kMonths));
  ++pii;
  if (kind == "PHONE") {
    switch (rng_.below(4)) {
      case 0: return "555-" + rng_.digits(3) + "-" + rng_.digits(4);
      case 1: return "(555) " + rng_.digits(3) + "-" + rng_.digits(4);
      case 2: return "07700 900" + rng_.digits(3);
      default: return "020 7946 " + rng_.digits(4);
    }
  }
  if (kind == "INTL") return rng_.chance(50) ? "+44 20 7946 " + rng_.digits(4) : "+49 30 " + rng_.digits(7);
  // EMAIL draws a whole new person, using up several random values, though only the address is
  // kept.
  if (kind == "EMAIL") return person(personal).address;
  if (kind == "ADDRESS")
    return std::to_string(1 + rng_.below(250)) + " " + std::string(rng_.pick(kStreets)) + ", " +
           std::string(rng_.pick(kTowns));
  if (kind == "POSTCODE") return std::string(rng_.pick(kPostcodes));
  // Two shapes: spaced letters and digit pairs ending in a letter from A to D, or a compact form
  // starting with QQ and ending in C.
  if (kind == "NINO")
    return rng_.chance(50) ? rng_.letters(2) + " " + rng_.digits(2) + " " + rng_.digits(2) + " " + rng_.digits(2) +
                                 " " + std::string(1, static_cast<char>('A' + rng_.below(4)))
                           : "QQ" + rng_.digits(6) + "C";
  if (kind == "SSN") return std::to_string(100 + rng_.below(800)) + "-" + rng_.digits(2) + "-" + rng_.digits(4);
  if (kind == "CARD") return rng_.chance(50) ? "4111 1111 1111 " + rng_.digits(4) : "5500" + rng_.digits(12);
  if (kind == "IP")
    return "10." + std::to_string(rng_.below(256)) + "." + std::to_string(rng_.below(256)) + "." +
           std::to_string(1 + rng_.below(254));
  if (kind == "SORT") return rng_.digits(2) + "-" + rng_.digits(2) + "-" + rng_.digits(2);
  if (kind == "ACCOUNT") return std::string(rng_.chance(50) ? "account no: " : "Account number ") + rng_.digits(8);
  if (kind == "VAT") return "GB " + rng_.digits(3) + " " + rng_.digits(4) + " " + rng_.digits(2);
  if (kind == "PO") return "PO-" + rng_.letters(3) + rng_.digits(5);
  if (kind == "COMPANY") return std::string(rng_.pick(kCompanies));
  if (kind == "PERSON") return std::string(rng_.pick(kFirst).display);
  if (kind == "TITLED")
    return std::string(rng_.pick(kTitles)) + (rng_.chance(50) ? ". " : " ") + std::string(rng_.pick(kLast).display);
  if (kind == "IBAN")
    return "GB" + rng_.digits(2) + " " + rng_.letters(4) + " " + rng_.digits(4) + " " + rng_.digits(4) + " " +
           rng_.digits(4) + " " + rng_.digits(2);
  if (kind == "CONTACT")
    return "Contact: " + std::string(rng_.pick(kFirst).display) + " " + std::string(rng_.pick(kLast).display);
  if (kind == "CLIENT")
    return "Candidate: " + std::string(rng_.pick(kFirst).display) + " " + std::string(rng_.pick(kLast).display);
  if (kind == "AGENDA") return std::string(rng_.pick(kFirst).display) + " " + std::string(rng_.pick(kLast).display);
  if (kind == "CODE") return rng_.letters(2) + rng_.digits(6);
  // An unknown marker is written back as its bare name, without braces.
  return std::string(kind);
}

// Builds one new mail: topic, sender, recipients, subject, body and flags, in a fixed draw order,
// with header and body counts kept apart.
CorpusMail MailCorpus::original() {
  using namespace detail;
  const Topic& topic = kTopics[rng_.below(kTopics.size())];
  const bool personal = topic.personal;
  CorpusMail mail;
  mail.is_personal = personal;
  mail.topic = std::string(topic.name);
  std::uint64_t header = 0;
  std::uint64_t body_pii = 0;

  const std::string user = std::string(user_first_->display) + " " + std::string(user_last_->display);
  // Personal mail comes from a free-mail address built from the user's names and fixed digits,
  // work mail from sender_address(); the mbox separator line uses sender_address in both cases.
  const std::string user_address =
      personal ? std::string(user_first_->ascii) + std::string(user_last_->ascii) + "84@gmail.com" : sender_address();
  mail.raw.from = user + " <" + user_address + ">";
  // The From entry always names the user and gives an address, so it counts two header fields.
  header += 2;
  const Person to = person(personal);
  mail.raw.to.push_back(address_entry(to, header));
  // One To entry always exists; below(3) gives 0, 1 or 2 and the loop runs only while n > 1, so a
  // 2 adds one more recipient and 0 or 1 adds none.
  for (std::size_t n = rng_.below(3); n > 1; --n) mail.raw.to.push_back(address_entry(person(personal), header));
  if (rng_.chance(25)) mail.raw.cc.push_back(address_entry(person(personal), header));
  // Subject markers are counted as header fields, since the subject is a header.
  mail.raw.subject = fill(topic.subjects[rng_.below(topic.subjects.size())], personal, header);

  std::string body;
  // Each greeting that names the first recipient adds one body field; "Hello team" in work mail
  // and the no-greeting case add none.
  switch (rng_.below(5)) {
    case 0:
      body += "Hi " + std::string(to.first->display) + ",\n\n";
      ++body_pii;
      break;
    case 1:
      body += "Dear " + std::string(rng_.pick(kTitles)) + " " + std::string(to.last->display) + ",\n\n";
      ++body_pii;
      break;
    case 2:
      body += personal ? "Hey " + std::string(to.first->display) + "!\n\n" : "Hello team,\n\n";
      body_pii += personal ? 1 : 0;
      break;
    case 3:
      body += "Hello " + std::string(to.first->display) + " " + std::string(to.last->display) + ",\n\n";
      ++body_pii;
      break;
    default: break;
  }
  // Two to five sentences, each drawn with replacement from the topic's six, so a sentence can
  // repeat.
  const std::size_t sentences = 2 + rng_.below(4);
  for (std::size_t s = 0; s < sentences; ++s) {
    body += fill(topic.sentences[rng_.below(topic.sentences.size())], personal, body_pii);
    body += rng_.chance(35) ? "\n\n" : " ";
    if (rng_.chance(30)) body += std::string(rng_.pick(kFillers)) + " ";
  }
  while (!body.empty() && (body.back() == ' ' || body.back() == '\n')) body.pop_back();
  body += "\n\n";
  // Each signature's count matches the personal details it prints: the full block adds three, a
  // name alone one, and "Sent from my iPhone" none.
  switch (rng_.below(6)) {
    case 0:
      body += "Kind regards,\n" + user + "\n" + std::string(rng_.pick(kJobTitles)) + " | " +
              std::string(user_company_) + "\nT: " + user_phone_ + "\n";
      body_pii += 3;
      break;
    case 1:
      body += "Thanks,\n" + std::string(user_first_->display) + "\n";
      ++body_pii;
      break;
    case 2:
      body += "-- \n" + user + "\n" + user_phone_ + "\n";
      body_pii += 2;
      break;
    case 3: body += "Sent from my iPhone\n"; break;
    case 4:
      body += "Cheers,\n" + std::string(user_first_->display) + "\n";
      ++body_pii;
      break;
    default:
      body += "Best wishes\n" + user + "\n";
      ++body_pii;
      break;
  }
  // A quoted reply adds two fields for the recipient's name and address in the attribution line,
  // the quoted sentence's own markers, and one for the first name that closes it.
  if (rng_.chance(30)) {
    body += "\nOn " + std::string(rng_.pick(kWeekdays)) + ", " + std::to_string(1 + rng_.below(28)) + " " +
            std::string(rng_.pick(kMonths)) + " 2024 at 09:" + rng_.digits(1) + "5, " + full(to) + " <" + to.address +
            "> wrote:\n";
    body_pii += 2;
    body += "> " + fill(topic.sentences[rng_.below(topic.sentences.size())], personal, body_pii) + "\n";
    body += "> " + std::string(rng_.pick(kFillers)) + "\n>\n> " + std::string(to.first->display) + "\n";
    ++body_pii;
  } else if (!personal && rng_.chance(10)) {
    const Person from = person(false);
    body += "\nFrom: " + full(from) + "\nSent: " + std::string(rng_.pick(kWeekdays)) + " " +
            std::to_string(1 + rng_.below(28)) + " " + std::string(rng_.pick(kMonths)) + " 2024 14:02\nTo: " + user +
            "\nSubject: " + mail.raw.subject + "\n\n" +
            fill(topic.sentences[rng_.below(topic.sentences.size())], personal, body_pii) + "\n";
    body_pii += 2;
  }
  mail.has_attachment = rng_.chance(10);
  mail.base64_crlf = rng_.chance(5);
  // Every LF becomes CRLF before storing, so raw.body holds the CRLF text that body_entity
  // base64-encodes; the reserve assumes about one line break per 20 characters.
  if (mail.base64_crlf) {
    std::string crlf;
    crlf.reserve(body.size() + body.size() / 20);
    for (const char c : body) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    body = std::move(crlf);
  }
  mail.raw.body = std::move(body);
  mail.pii_header_fields = header;
  mail.pii_body_fields = body_pii;
  return mail;
}

// Starts from a full copy, so topic, counts and attachment flag carry over; the apology, filler
// and "Fwd: " prefix hold no personal data, so the copied counts still hold.
CorpusMail MailCorpus::near_duplicate(const CorpusMail& of) {
  CorpusMail mail = of;
  mail.duplicate_of_message_id = of.raw.message_id;
  // Most resends change a line or two; some are the same text again.
  switch (rng_.below(4)) {
    case 0: break;
    case 1: {
      // The blank line matches the copied body's line endings, LF or CRLF.
      const std::string blank = of.base64_crlf ? "\r\n\r\n" : "\n\n";
      mail.raw.body = "Apologies, resending with the right attachment." + blank + mail.raw.body;
      break;
    }
    case 2: {
      // Inserts after the first ". ", e.g. "done. We" becomes "done. Speak soon. We"; a body
      // without ". " is left as it is, so this case can also yield an exact copy.
      const std::size_t cut = mail.raw.body.find(". ");
      if (cut != std::string::npos) mail.raw.body.insert(cut + 1, " " + std::string(rng_.pick(detail::kFillers)));
      break;
    }
    default: mail.raw.subject = "Fwd: " + mail.raw.subject; break;
  }
  return mail;
}

// Splits minutes_ into a day number and minute of day, walks whole years and then months from
// 2024-01-01, and formats three date strings and a fresh Message-ID. For example, 87000 minutes
// give day 60 at 10:00; taking January's 31 and leap February's 29 leaves 0, which is 1 March, and
// day 60 % 7 = 4 is Fri, giving "Fri, 01 Mar 2024 10:00:00 +0000".
void MailCorpus::stamp(CorpusMail& mail) {
  // Days from 2024-01-01 (a Monday).
  const std::uint64_t day = minutes_ / 1440;
  const std::uint64_t minute = minutes_ % 1440;
  // February is listed as 29; the month loop shortens it to 28 in years that are not leap years.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint64_t year = 2024;
  std::uint64_t rest = day;
  auto year_days = [](std::uint64_t y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366u : 365u; };
  while (rest >= year_days(year)) rest -= year_days(year++);
  std::size_t month = 0;
  for (;; ++month) {
    const std::uint64_t len = (month == 1 && year_days(year) == 365) ? 28 : kDays[month];
    if (rest < len) break;
    rest -= len;
  }
  const std::string dd = (rest + 1 < 10 ? "0" : "") + std::to_string(rest + 1);
  const std::string hh = (minute / 60 < 10 ? "0" : "") + std::to_string(minute / 60);
  const std::string mi = (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60);
  // day % 7 indexes from Mon because day 0 is a Monday, and it stays right across years because it
  // counts days, not dates.
  const std::string_view weekday = detail::kWeekdays[day % 7];
  const std::string_view mon = detail::kMonths[month];
  mail.date_header = std::string(weekday) + ", " + dd + " " + std::string(mon) + " " + std::to_string(year) + " " + hh +
                     ":" + mi + ":00 +0000";
  // The mbox separator uses asctime order: weekday, month, day, time, then year.
  mail.from_line_date =
      std::string(weekday) + " " + std::string(mon) + " " + dd + " " + hh + ":" + mi + ":00 " + std::to_string(year);
  const std::string mm = (month + 1 < 10 ? "0" : "") + std::to_string(month + 1);
  // ISO 8601 in UTC, matching the +0000 of the Date header.
  mail.raw.date = std::to_string(year) + "-" + mm + "-" + dd + "T" + hh + ":" + mi + ":00Z";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // One 64-bit draw gives 16 hex digits, lowest nibble first; the seed and index that follow keep
  // IDs distinct within a corpus and across seeds, even if the hex part repeats.
  std::uint64_t bits = rng_.next();
  for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
  mail.raw.message_id =
      id + "." + std::to_string(seed_) + "." + std::to_string(index_) + "@mail." + std::string(work_domain_);
  mail.raw.id = "corpus-" + std::to_string(index_);
}

// Any byte at or above 0x80 is part of a multi-byte UTF-8 character.
bool MailCorpus::is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII text passes through unchanged; anything else becomes a single RFC 2047 B-encoded word over
// the whole text, so a subject with one accented letter is sent fully in base64.
std::string MailCorpus::encode_word(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return "=?UTF-8?B?" + base64_encode(text) + "?=";
}

// Only the display name before " <" is encoded and the bracketed address is kept, e.g. "Zoë Smith
// <zoe.smith@...>" has only "Zoë Smith" encoded; a bare address is returned unchanged.
std::string MailCorpus::encode_address(std::string_view entry) {
  const std::size_t lt = entry.find(" <");
  if (lt == std::string_view::npos) return std::string(entry);
  return encode_word(entry.substr(0, lt)) + std::string(entry.substr(lt));
}

std::string MailCorpus::join_addresses(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ", ";
    out += encode_address(e);
  }
  return out;
}

// Every line, a short last one included, ends in a newline; empty input gives an empty string.
std::string MailCorpus::wrap76(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\n";
  return out;
}

// CRLF bodies go out as base64 so their line endings survive; all others go as 8bit text with
// escaping.
std::string MailCorpus::body_entity(const CorpusMail& mail) {
  std::string part = "Content-Type: text/plain; charset=utf-8\n";
  if (mail.base64_crlf) {
    part += "Content-Transfer-Encoding: base64\n\n";
    part += wrap76(base64_encode(mail.raw.body));
    return part;
  }
  part += "Content-Transfer-Encoding: 8bit\n\n";
  std::size_t start = 0;
  const std::string& body = mail.raw.body;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    end = end == std::string::npos ? body.size() : end + 1;
    // A body line starting with "From " gets a '>' in front so an mbox reader does not take it for
    // the start of a new message; compare on a line shorter than five characters simply fails to
    // match.
    if (body.compare(start, 5, "From ") == 0) part += '>';
    part.append(body, start, end - start);
    start = end;
  }
  // The part must end in a newline so the boundary or blank line that follows begins a line of its
  // own.
  if (!part.ends_with('\n')) part += '\n';
  return part;
}

}  // namespace pellucor::corpus
