// HTML to text, character references, emoji removal and link finding.
#include <gtest/gtest.h>

#include "render/html_entities.h"
#include "render/text_utils.h"
#include "render_builders.h"

namespace vantry {
namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(RenderHtml, StripHtmlCases) {
    const Case cases[] = {
        {"<p>Hello</p><p>World</p>", "Hello World"},
        {"a<br>b<br/>c<BR />d<br\t/>e", "a b c d e"},
        {"a</P>b</DIV>c", "a b c"},
        {"<span class=\"x\">in</span>line", "inline"},
        {"  <p>  spaced \n\t out  </p>  ", "spaced out"},
        // Decoded markup is text, never removed as a tag.
        {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"&amp;amp;", "&amp;"},
        {"a <> b", "a <> b"},
        {"a < b > c", "a c"},
        {"unclosed <tag", "unclosed <tag"},
        // Each step reads the whole result of the one before.
        {"<a </p>b", "<a b"},
        {"&am<b>p;", "&"},
        {"no&nbsp;&nbsp; break\u00a0here", "no break here"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

TEST(RenderHtml, CharacterReferencesFollowHtml5) {
    const Case cases[] = {
        {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
        {"&hellip;&mdash;&eacute;&Ntilde;", "\u2026\u2014\u00e9\u00d1"},
        // Names from the full table, including two-character results.
        {"&NotNestedGreaterGreater;&bne;&fjlig;", "\u2aa2\u0338=\u20e5fj"},
        {"&Afr;&zwnj;&hearts;", "\U0001d504\u200c\u2665"},
        // Legacy names without ";" decode; the longest such name wins.
        {"&copy 2024 &amp co", "\u00a9 2024 & co"},
        {"&notit; &notin;", "\u00acit; \u2209"},
        {"&ampersand", "&ersand"},
        // Names that need their ";" stay as text without it, unknown names too.
        {"&hellip &unknown; &;", "&hellip &unknown; &;"},
        {"&#x1F600;&#128512;&#X41", "\U0001f600\U0001f600A"},
        // HTML5's fix-ups: windows-1252 for 0x80-0x9f, U+FFFD for 0, surrogates
        // and out of range, nothing for non-characters and controls.
        {"&#x80;&#150;", "\u20ac\u2013"},
        {"[&#0;][&#xD800;][&#99999999999999999999;]", "[\ufffd][\ufffd][\ufffd]"},
        {"[&#1;][&#xFFFE;][&#x7f;]", "[][][]"},
        {"&#; &#x; &#xZ", "&#; &#x; &#xZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
    EXPECT_STREQ(find_named_reference("amp;"), "&");
    EXPECT_STREQ(find_named_reference("amp"), "&");
    EXPECT_EQ(find_named_reference("hellip"), nullptr);
}

TEST(RenderHtml, EditTextRestoresHandlesAndLines) {
    UniversalMention bob;
    bob.acct = "bob@social.example";
    bob.url = "https://social.example/@bob";
    UniversalMention no_url;
    no_url.acct = "carol";
    std::vector<UniversalMention> mentions{bob, no_url};

    const Case cases[] = {
        {"<p><span class=\"h-card\"><a href=\"https://social.example/@bob\" class=\"u-url "
         "mention\">@<span>bob</span></a></span> hi</p>",
         "@bob@social.example hi"},
        {"<a class=x HREF='HTTPS://SOCIAL.EXAMPLE/@BOB'>@bob\nwraps</a>!", "@bob@social.example!"},
        {"<a href=https://social.example/@bob>@bob</a> <a "
         "href=\"https://social.example/@bob\">x</a>",
         "@bob@social.example @bob@social.example"},
        // Another account whose address only starts the same way is left alone.
        {"<a href=\"https://social.example/@bobby\">@bobby</a>", "@bobby"},
        {"<a data-href=\"https://social.example/@bob\" href=\"https://o.example\">link</a>",
         "link"},
        {"<p>one</p><p>two</p>", "one\n\ntwo"},
        {"<p>one</p>\n  <p class=\"x\">two</p>", "one\n\ntwo"},
        {"<p>a<br>b<br />c</p>", "a\nb\nc"},
        {"a<br><br><br><br>b", "a\n\nb"},
        {"<p>&lt;3 &amp; more</p>", "<3 & more"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text_for_edit(c.in, mentions), c.out) << c.in;
}

TEST(RenderText, Demojify) {
    const Case cases[] = {
        {"Hi \U0001f600 there", "Hi  there"},
        {"\u2764\ufe0f\U0001f44d\U0001f3fd\U0001f1e9\U0001f1ea", ""},
        {"family \U0001f468\u200d\U0001f469\u200d\U0001f467!", "family !"},
        {":blobcat: party :blob_cat2:", " party "},
        // The short-code shape also matches the minutes of a time.
        {"at 12:30:45", "at 1245"},
        {"a:b:c:d", "ac:d"},
        {"\u2b50\u231a\u25b6\u25fb\u3030", ""},
        {"caf\u00e9 \u00f1 \u4e2d\u6587 \u2192 \u25b7",
         "caf\u00e9 \u00f1 \u4e2d\u6587 \u2192 \u25b7"},
    };
    for (const auto& c : cases) EXPECT_EQ(demojify(c.in), c.out) << c.in;
}

TEST(RenderText, FindUrlsInText) {
    struct UrlCase {
        const char* in;
        std::vector<std::string> out;
    };
    const UrlCase cases[] = {
        {"see https://a.example/x, and www.b.example.", {"https://a.example/x", "www.b.example"}},
        {"(https://a.example/p?q=1) \"http://c.example/\"",
         {"https://a.example/p?q=1", "http://c.example/"}},
        {"ftp://files.example/f gopher://g.example",
         {"ftp://files.example/f", "gopher://g.example"}},
        {"https://\u00fcml\u00e4ut.example/\u00e4", {"https://\u00fcml\u00e4ut.example/\u00e4"}},
        // The first character after the scheme may not be a blank or ",.?!#%=+".
        {"https://. http://#x www.? plain text", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_urls_in_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantry
