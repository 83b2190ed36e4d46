/*
 * Holds the sample mail of both accounts as tables of rows and writes one account at a time to the
 * store. A row becomes a Gmail thread through thread(), gets its attachment wrapped into the first
 * message where it has one, and is then upserted. The two entry points share that path and differ
 * just in address, labels and table; both start with a wipe, so calling one after the other
 * switches accounts and doesn't mix them. Message ages count back from the moment of the call, so
 * the mail looks equally recent whenever demo mode is filled.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "db/db.h"
#include "demo/demo.h"
#include "demo/sample_files.h"

namespace demo {
namespace {

// A file to hang on a thread's first message. The record holds a view of the file's content, not a
// copy, so what it points to must stay alive until attach() has encoded it.
struct SampleAttachment {
  std::string filename;
  // Goes unchanged into the part's mimeType; nothing here compares it with the content, so keep it
  // in step with the file by hand.
  std::string mime;
  // The raw file content. attach() does the base64url step, so don't store encoded text here.
  std::string_view bytes;
  // Written bare, without angle brackets: attach() adds them, and an HTML body refers to the bare
  // form. In t05 the value "logo@demo" answers the body's src="cid:logo@demo"; if the two differ,
  // the image can't be resolved. Leave it empty for a file that no body refers to.
  std::optional<std::string> content_id;
};

// One row of the tables below. The rows are written without field names, so the order of the
// fields is part of the format: swapping id and subject, both strings, would still compile and
// give every thread a wrong id.
struct SampleThread {
  // The stem of the ids that thread() derives: "t01" gives the messages "t01-0" and "t01-1" and
  // the Message-ID "<t01.0@demo>". Two rows with the same id would therefore produce the same
  // message ids, so keep it unique within a table.
  std::string id;
  // Written without "Re: " for a normal conversation, since thread() adds that prefix from the
  // second message on. t08 starts with it on purpose of the data, so its replies read "Re: Re:
  // Launch checklist".
  std::string subject;
  // Label ids, not display names. They apply to each message of the thread, apart from UNREAD,
  // which thread() leaves on the last one. An id that isn't a system label, such as
  // "Label_clients", needs a matching entry in seed().
  std::vector<std::string> labels;
  // Oldest first, so the ages fall from row to row: t08 has 50, 48, 26 and 25 hours. The order
  // decides which message counts as the last and what the References headers contain; nothing
  // sorts by age. A thread with an attachment needs at least one message.
  std::vector<SampleMessage> messages;
  std::optional<SampleAttachment> attachment;  // added to the first message
};

std::string address(std::string_view name, std::string_view email) {
  return std::string(name) + " <" + std::string(email) + ">";
}

// Senders of the personal account.
constexpr const char* kPriya = "Priya Natarajan <priya@brightlane.example.com>";
// These addresses lie under example.com, example.net and example.org, domains reserved for
// documentation, so a reply written in demo mode has no real recipient. Keep to those domains when
// adding a sender.
constexpr const char* kMarcus = "Marcus Webb <marcus@oakfield.example.net>";
constexpr const char* kLena = "Lena Fischer <lena.fischer@example.org>";
// A person's name in front of a service's address, the usual shape of notification mail from a
// code host.
constexpr const char* kCodeHost = "Dana Kim <notifications@codehost.example.com>";
constexpr const char* kPaywell = "Paywell <receipts@paywell.example.com>";
constexpr const char* kWeeklyRender = "The Weekly Render <hello@weeklyrender.example.net>";
constexpr const char* kFramewise = "Framewise <notifications@framewise.example.com>";
constexpr const char* kJordan = "Jordan Ellis <jordan@ellisdesign.example.net>";
constexpr const char* kElena = "Elena Park <elena.park@harborlight.example.org>";
constexpr const char* kHostly = "Hostly <deploys@hostly.example.com>";
constexpr const char* kTrackly = "Trackly <notifications@trackly.example.com>";
constexpr const char* kPixelbox = "Pixelbox <offers@pixelbox.example.com>";
constexpr const char* kMaria = "Maria Rivera <maria.rivera@example.org>";
constexpr const char* kDesignersHub = "Designers Hub <community@designershub.example.org>";
constexpr const char* kTalks = "Frontend North Talks <talks@frontendnorth.example.org>";
constexpr const char* kPrize = "Prize Center <winner@prize-center.example.net>";
constexpr const char* kNorthwind = "Northwind Goods <news@northwind.example.com>";
constexpr const char* kTom = "Tom Becker <tom@beckertax.example.net>";

// Senders of the work account.
constexpr const char* kNina = "Nina Osei <nina.osei@lumina.example.com>";
constexpr const char* kRaj = "Raj Mehta <raj.mehta@lumina.example.com>";
constexpr const char* kExpensely = "Expensely <no-reply@expensely.example.com>";

// Builds the rows anew at each call. Between them they cover the states a mailbox can show:
// unread, starred, sent (t16), draft (t17), spam (t18), trash (t19) and archived, which is simply
// a thread without INBOX (t20). They also mix plain text with HTML and single messages with
// conversations, and carry an inline image as well as ordinary attachments. Keep one row of each
// kind when editing.
std::vector<SampleThread> personal_threads() {
  // The same address that seed() passes to fill() as the account's email, so the sender of the
  // user's own messages agrees with the stored account.
  const std::string me = address(kUserName, kPersonalAddress);
  // Elements of an initializer list are const, so the rows are copied into the vector; the
  // attachment content isn't, being a view. An HTML body has to start with "<" at its very first
  // character, or thread() marks it as plain text. Adjacent literals join without a separator, so
  // a piece that ends in mid-sentence carries its own trailing space.
  return {
      {"t01",
       "Homepage wireframes, round two",
       {"INBOX", "STARRED", "UNREAD", "Label_clients"},
       {{me, kPriya, 30,
         "Hi Priya,\n\nAttached is round two of the homepage wireframes. I moved the testimonials "
         "above the fold and cut the navigation down to four items, as we discussed on "
         "Tuesday.\n\nCould you send me your comments by Friday? Then I'll start on the visual "
         "design.\n\nBest,\nSam"},
        {kPriya, me, 2,
         "Hi Sam,\n\nThese look great, much cleaner than round one. Two small things: could the "
         "newsletter sign-up move to the footer, and can we try a bigger hero image on "
         "mobile?\n\nOtherwise we're happy to go ahead.\n\nThanks,\nPriya"}},
       SampleAttachment{"Homepage wireframes v2.png", "image/png", wireframes_png(), std::nullopt}},
      {"t02",
       "Quick question about the invoice",
       {"INBOX", "UNREAD", "CATEGORY_PERSONAL"},
       {{kMarcus, me, 0.5,
         "Hi Sam,\n\nQuick one: invoice #1047 lists 32 hours for November, but my notes say 28. "
         "Could you send me the breakdown when you have a moment?\n\nCheers,\nMarcus"}},
       std::nullopt},
      {"t03",
       "Coffee next week?",
       {"INBOX", "UNREAD"},
       {{kLena, me, 4,
         "Hey Sam!\n\nIt's been ages. I'm in town next week for a conference. Are you free for "
         "coffee on Wednesday or Thursday morning? There's a new place near the station I've "
         "been wanting to try.\n\nLena"}},
       std::nullopt},
      {"t04",
       "[zarvo] Fix sync stalling on large mailboxes (#42)",
       {"INBOX", "UNREAD", "CATEGORY_UPDATES"},
       {{kCodeHost, me, 1,
         R"(<div style="font-family:sans-serif;font-size:14px">)"
         R"(<p><b>dana-kim</b> approved these changes.</p>)"
         R"(<p>Tested against a mailbox of 180,000 messages: the first sync now finishes in )"
         R"(under four minutes and never stalls. Nice work on the batching.</p>)"
         R"(<p><a href="https://codehost.example.com/zarvo/zarvo/pull/42#review-1187">View it )"
         R"(on CodeHost</a></p>)"
         R"(<p style="color:#6a737d;font-size:12px">You are receiving this because you )"
         R"(authored the thread.</p></div>)"}},
       std::nullopt},
      {"t05",
       "Your Paywell receipt for Rivera Studio [#2481-0193]",
       {"INBOX", "UNREAD", "CATEGORY_UPDATES", "Label_receipts"},
       {{kPaywell, me, 6,
         R"(<table width="100%" cellpadding="0" cellspacing="0" )"
         R"(style="background:#f6f7fb;font-family:sans-serif"><tr><td align="center" )"
         R"(style="padding:24px"><table width="480" cellpadding="12" cellspacing="0" )"
         R"(style="background:#ffffff;border-radius:8px">)"
         R"(<tr><td colspan="2" align="center"><img src="cid:logo@demo" width="64" )"
         R"(height="64" alt="Paywell"></td></tr>)"
         R"(<tr><td colspan="2"><h2 style="margin:0">Receipt for Rivera Studio</h2>)"
         R"(<p style="color:#6b7280;margin:4px 0 0">Receipt #2481-0193</p></td></tr>)"
         R"(<tr><td>Studio plan, monthly</td><td align="right">$39.00</td></tr>)"
         R"(<tr><td>Extra seat</td><td align="right">$10.00</td></tr>)"
         R"(<tr><td><b>Total paid</b></td><td align="right"><b>$49.00</b></td></tr>)"
         R"(<tr><td colspan="2" style="color:#6b7280;font-size:12px">Charged to the card )"
         R"(ending in 4242. Questions? Just reply to this email.</td></tr>)"
         R"(</table></td></tr></table>)"}},
       SampleAttachment{"logo.png", "image/png", logo_png(), "logo@demo"}},
      {"t06",
       "The Weekly Render #142: Why local-first apps feel instant",
       {"INBOX", "UNREAD", "CATEGORY_PROMOTIONS"},
       {{kWeeklyRender, me, 9,
         R"(<div style="max-width:560px;margin:0 auto;font-family:Georgia,serif">)"
         R"(<h1>The Weekly Render #142</h1>)"
         R"(<img src="https://picsum.photos/560/240" width="560" height="240" alt="">)"
         R"(<h2>Why local-first apps feel instant</h2>)"
         R"(<p>When an app reads from a database on your own disk, every click answers in a )"
         R"(few milliseconds. The network still matters, but only in the background: changes )"
         R"(are written locally first and synced later.</p>)"
         R"(<p><a href="https://weeklyrender.example.net/142/local-first">Read the full )"
         R"(essay</a></p>)"
         R"(<h2>Also this week</h2>)"
         R"(<p>Variable fonts in production, a gentle guide to container queries, and our )"
         R"(favourite new colour tools.</p>)"
         R"(<p style="color:#888888;font-size:12px">)"
         R"(<a href="https://weeklyrender.example.net/unsubscribe">Unsubscribe</a></p></div>)"}},
       std::nullopt},
      {"t07",
       "Jordan Ellis commented on Homepage v2",
       {"INBOX", "CATEGORY_UPDATES"},
       {{kFramewise, me, 3,
         R"(<div style="font-family:sans-serif"><p><b>Jordan Ellis</b> commented on )"
         R"(<b>Homepage v2</b>:</p>)"
         R"(<blockquote style="border-left:3px solid #dddddd;margin:0;padding-left:12px">)"
         R"(Can we try the hero headline one size larger? It gets a bit lost next to the )"
         R"(photo.</blockquote>)"
         R"(<p><a href="https://framewise.example.com/file/homepage-v2?comment=318">Reply in )"
         R"(Framewise</a></p></div>)"}},
       std::nullopt},
      {"t08",
       "Re: Launch checklist",
       {"INBOX", "IMPORTANT"},
       {{kJordan, me, 50,
         "Hi Sam,\n\nHere's where the launch checklist stands:\n\n- Final copy: done\n- "
         "Redirects from the old URLs: in progress\n- Analytics: not started\n\nCan you take "
         "analytics? I'll finish the redirects tomorrow.\n\nJordan"},
        {me, kJordan, 48,
         "Sure, I'll set up analytics today and test the events on staging. Do we have the new "
         "privacy notice yet?\n\nSam"},
        {kJordan, me, 26,
         "The privacy notice is in the shared folder. Redirects are done and tested, so I think "
         "we're ready for Thursday.\n\nJordan"},
        {me, kJordan, 25,
         "Perfect, thanks Jordan. I'll run through the checklist once more tomorrow morning and "
         "switch the DNS at 10."}},
       std::nullopt},
      {"t09",
       "Proposal: brand refresh",
       {"INBOX", "STARRED", "Label_clients"},
       {{me, kElena, 75,
         "Hi Elena,\n\nAs promised, here's the proposal for the brand refresh: a new logo and "
         "type system, an updated colour palette, and templates for social posts and slides. I "
         "estimate six weeks, starting in January.\n\nHappy to walk you through it on a "
         "call.\n\nBest,\nSam"},
        {kElena, me, 70,
         "Thanks Sam, this is exactly what we had in mind. The board meets on Monday; I'll share "
         "it with them and get back to you with a decision that week.\n\nElena"}},
       std::nullopt},
      {"t10",
       "Your deployment of studio-site is ready",
       {"INBOX", "CATEGORY_UPDATES"},
       {{kHostly, me, 12,
         R"(<div style="font-family:sans-serif"><h3>Deployment ready</h3>)"
         R"(<p>Your production deployment of <b>studio-site</b> finished in 38 seconds.</p>)"
         R"(<p>Commit: Update the contact form copy</p>)"
         R"(<p><a href="https://hostly.example.com/studio-site/deployments/7f3a">View )"
         R"(deployment</a></p></div>)"}},
       std::nullopt},
      {"t11",
       "3 issues were assigned to you",
       {"INBOX", "CATEGORY_UPDATES"},
       {{kTrackly, me, 20,
         R"(<div style="font-family:sans-serif"><p>3 issues were assigned to you in )"
         R"(<b>Studio Website</b>:</p><ul>)"
         R"(<li>SW-118 Contact form sends twice on slow connections</li>)"
         R"(<li>SW-121 Footer links overlap on small screens</li>)"
         R"(<li>SW-124 Add alt text to the portfolio images</li></ul>)"
         R"(<p style="color:#888888;font-size:12px">Open Trackly to see the details.</p></div>)"}},
       std::nullopt},
      {"t12",
       "Black Friday: 40% off all plans",
       {"INBOX", "CATEGORY_PROMOTIONS"},
       {{kPixelbox, me, 30,
         R"(<div style="font-family:sans-serif;text-align:center">)"
         R"(<h1>Black Friday: 40% off all plans</h1>)"
         R"(<p>Upgrade to Pixelbox Pro or Team and keep the discount for your whole first )"
         R"(year. Ends Monday at midnight.</p>)"
         R"(<p><a href="https://pixelbox.example.com/pricing?promo=BF40" )"
         R"(style="background:#111111;color:#ffffff;padding:12px 20px;text-decoration:none">)"
         R"(Claim 40% off</a></p></div>)"}},
       std::nullopt},
      {"t13",
       "Dinner Saturday",
       {"INBOX"},
       {{kMaria, me, 52,
         "Hi love,\n\nDinner at ours on Saturday? Dad is making his lasagne. Come around 7, and "
         "bring Alex if he's free.\n\nMum"},
        {me, kMaria, 51, "Sounds lovely, we'll be there at 7. I'll bring dessert.\n\nSam"}},
       std::nullopt},
      {"t14",
       "Contract signed",
       {"INBOX", "Label_clients"},
       {{kElena, me, 120,
         "Hi Sam,\n\nAttached is the services agreement for the website work, signed on our "
         "side. Thanks for your patience with our legal team!\n\nBest regards,\nElena"}},
       SampleAttachment{"Services Agreement (signed).pdf", "application/pdf", agreement_pdf(),
                        std::nullopt}},
      {"t15",
       "Welcome to the community",
       {"INBOX", "CATEGORY_SOCIAL"},
       {{kDesignersHub, me, 200,
         R"(<div style="font-family:sans-serif"><h2>Welcome to Designers Hub, Sam!</h2>)"
         R"(<p>You're now one of 12,000 designers who share their work, give feedback and find )"
         R"(collaborators here.</p>)"
         R"(<p>Start by introducing yourself in the Welcome channel, or browse this week's )"
         R"(featured portfolios.</p></div>)"}},
       std::nullopt},
      {"t16",
       "Website retainer: December",
       {"SENT", "Label_clients"},
       {{me, kPriya, 15,
         "Hi Priya,\n\nHere's the plan for the December retainer: 20 hours for updates to the "
         "site, the monthly performance report, and support for the newsletter launch. Same "
         "rate as November.\n\nLet me know if anything should change.\n\nBest,\nSam"}},
       std::nullopt},
      {"t17",
       "Draft: talk abstract",
       {"DRAFT"},
       {{me, kTalks, 40,
         "Title: Local-first design for busy people\n\nMost apps make us wait for the network. "
         "This talk shows how designing around local data changes everything from loading "
         "states to undo, with examples from real products.\n\n(Still too long, cut before "
         "sending.)"}},
       std::nullopt},
      {"t18",
       "You have won a prize!!!",
       {"SPAM"},
       {{kPrize, me, 10,
         "Congratulations!!! Your email address was selected to receive a $1,000 gift card. "
         "Click the link and enter your bank details within 24 hours to claim your prize."}},
       std::nullopt},
      {"t19",
       "Old newsletter",
       {"TRASH", "CATEGORY_PROMOTIONS"},
       {{kNorthwind, me, 300,
         R"(<div style="font-family:sans-serif"><h2>New in: winter linen</h2>)"
         R"(<p>Heavyweight linen throws and cushion covers, woven in Portugal. Free delivery )"
         R"(on orders over $50 this week.</p></div>)"}},
       std::nullopt},
      {"t20",
       "Archived: tax documents",
       {"Label_receipts"},
       {{kTom, me, 400,
         "Hi Sam,\n\nI've filed last year's return. Copies of the tax documents are in the "
         "client portal; please keep them for at least six years.\n\nKind regards,\nTom "
         "Becker"}},
       std::nullopt},
  };
}

// The smaller table of the second account, with "w" ids that stay apart from the personal "t" ids.
// It uses system labels alone, because seed_work() adds no others; a row with a user label needs
// that label added there first.
std::vector<SampleThread> work_threads() {
  // Built from the work address, matching the account that seed_work() stores.
  const std::string me = address(kUserName, kWorkAddress);
  return {
      {"w01",
       "Sprint planning moved to 2pm",
       {"INBOX", "UNREAD"},
       {{kNina, me, 1.5,
         "Hi all,\n\nSprint planning is moved to 2pm today because of the all-hands. Same room, "
         "same agenda. Please update your tickets before then.\n\nNina"}},
       std::nullopt},
      {"w02",
       "Q4 roadmap review",
       {"INBOX", "STARRED"},
       {{kRaj, me, 28,
         "Hi Sam,\n\nCould you review the Q4 roadmap before Thursday? I'd especially like your "
         "view on whether the reporting features fit into this quarter.\n\nThanks,\nRaj"},
        {me, kRaj, 26,
         "Hi Raj,\n\nLooks good overall. I'd move reporting to Q1: it depends on the data "
         "export work, which won't be done before December.\n\nSam"}},
       std::nullopt},
      {"w03",
       "Your expense report was approved",
       {"INBOX", "CATEGORY_UPDATES"},
       {{kExpensely, me, 50,
         R"(<div style="font-family:sans-serif"><p>Hi Sam,</p>)"
         R"(<p>Your expense report <b>Client workshop travel</b> ($312.40) was approved by )"
         R"(Nina Osei. It will be paid out with your next salary.</p></div>)"}},
       std::nullopt},
  };
}

// The message becomes multipart/mixed: its former payload, then the attachment. The message
// headers move up to the new root, where the store looks for them.
void attach(gmail::Message& message, const SampleAttachment& file) {
  // The attachment part is built completely before the message is touched, and it stays a leaf: it
  // has content but no parts of its own.
  gmail::Part part;
  part.mimeType = file.mime;
  // The name goes into the part's own field. No Content-Disposition or Content-Type header is
  // written, so code that looks at the headers alone won't find it.
  part.filename = file.filename;
  // The header form has angle brackets where the cid: link has none: "logo@demo" becomes
  // "<logo@demo>". Without a content id the part gets no header at all.
  if (file.content_id) part.headers.push_back({"Content-ID", "<" + *file.content_id + ">"});
  // The content travels inside the thread as base64url, the alphabet Gmail uses for body data. The
  // size is that of the raw file, not of the longer encoded text: 251 for the 251-byte logo. The
  // cast is needed because brace initialization refuses a narrowing conversion from size_t.
  part.body = gmail::Body{std::nullopt, base::base64url_encode(file.bytes),
                          static_cast<int64_t>(file.bytes.size())};

  // The new root is a container: for t05 it ends up as multipart/mixed with text/html first and
  // image/png second.
  gmail::Part root;
  root.mimeType = "multipart/mixed";
  // Present but empty, since a multipart node has no content of its own.
  root.body = gmail::Body{};
  // A message without a payload still works: the root then has no headers and the attachment as
  // its one part.
  if (message.payload) {
    // Must come before the payload itself is moved into the parts below; afterwards the headers
    // would sit one level too deep.
    root.headers = std::move(message.payload->headers);
    // A moved-from container is valid but its content is unspecified, so it is cleared explicitly.
    // Otherwise Subject, From and the rest might appear both on the root and on the inner part.
    message.payload->headers.clear();
    // The former payload keeps its type and body and becomes the first part, so the text precedes
    // the file.
    root.parts.push_back(std::move(*message.payload));
  }
  root.parts.push_back(std::move(part));
  // Assigned last, because until here the old payload was still the source of the headers and of
  // the first part.
  message.payload = std::move(root);
}

// Replaces the store's mail with one account. The order matters: wipe, then account data and
// labels, then the threads that name those labels. An exception from any step ends the function at
// once and leaves the later steps undone.
void fill(db::Connection& conn, std::string_view email, const std::vector<gmail::Label>& labels,
          const std::vector<SampleThread>& samples) {
  // First, so that it can't remove what the following lines write.
  db::wipe(conn);
  db::set_meta(conn, "email", std::string(email));
  // Gmail's history ids are numbers, so this word can't be mistaken for a position that a server
  // handed out.
  db::set_meta(conn, "history_id", "demo");
  // Takes the complete list, system labels included, not just the additions.
  db::replace_labels(conn, labels);
  // All threads are built before the first one is stored, so a failure while building can't leave
  // the table half written.
  std::vector<gmail::Thread> threads;
  for (const SampleThread& sample : samples) {
    // Each call reads the clock for itself. The readings lie moments apart, which doesn't show
    // beside ages given in hours.
    gmail::Thread t = thread(sample.id, sample.subject, sample.labels, sample.messages);
    // The file joins the typed records, after thread() has already read its JSON document. front()
    // needs a non-empty list, hence the rule that a row with an attachment has a message.
    if (sample.attachment) attach(t.messages.front(), *sample.attachment);
    threads.push_back(std::move(t));
  }
  // Stored in table order, which isn't date order: the newest message of t01 is 2 hours old, that
  // of t02 half an hour. A list sorted by date can't rely on the order of insertion.
  for (const gmail::Thread& t : threads) db::upsert_thread(conn, t, true);
}

}  // namespace

// Adds the user labels that the personal rows refer to, then fills the store. A new "Label_..." id
// in the table needs its entry here.
void seed(db::Connection& conn) {
  std::vector<gmail::Label> labels = system_labels();
  // The first string is the id and must match the rows' label lists exactly; the second is the
  // display name and can change freely.
  labels.push_back({"Label_clients", "Clients", "user", std::nullopt});
  labels.push_back({"Label_receipts", "Receipts", "user", std::nullopt});
  fill(conn, kPersonalAddress, labels, personal_threads());
}

void seed_work(db::Connection& conn) { fill(conn, kWorkAddress, system_labels(), work_threads()); }

}  // namespace demo
