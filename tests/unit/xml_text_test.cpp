// SPDX-License-Identifier: BSD-3-Clause
// The readers that turn an element's text into a bounded, terminated string:
// what counts as an element's text, how it is cut, and that a failed read
// leaves the destination exactly as it was.
#include <string>

#include "library_test.h"

namespace {

using upnpclient::XmlDocument;
using upnpclient::XmlNodeList;

// A destination that tells when anything was written: filled with a
// pattern, with room beyond the size the reader is given.
struct Destination {
    static constexpr int kSize = 512;
    char bytes[2 * kSize];
    Destination() { std::memset(bytes, '#', sizeof bytes); }
    bool Untouched() const {
        for (char c : bytes)
            if (c != '#') return false;
        return true;
    }
};

IXML_Node *FirstElement(IXML_Document *document, const char *tagName) {
    const XmlNodeList elements(
        ixmlDocument_getElementsByTagName(document, tagName));
    return elements.item(0);
}

struct NodeTextCase {
    const char *name;
    const char *xml;  // the element read is the first <m>
    int result;
    const char *text;  // what the destination holds after a success
};

void PrintTo(const NodeTextCase &c, std::ostream *os) { *os << c.name; }

class NodeTextTest : public LibraryTest,
                     public ::testing::WithParamInterface<NodeTextCase> {};

TEST_P(NodeTextTest, ReadsTheFirstChildWhenItIsText) {
    const NodeTextCase &c = GetParam();
    XmlDocument document(fake::Parse(c.xml));
    ASSERT_NE(document.get(), nullptr) << c.xml;
    IXML_Node *element = FirstElement(document.get(), "m");
    ASSERT_NE(element, nullptr);

    Destination out;
    EXPECT_EQ(upnpclient::NodeText(element, out.bytes, Destination::kSize),
              c.result);
    if (c.result == 0) {
        EXPECT_STREQ(out.bytes, c.text);
        // Nothing is written past the terminator.
        EXPECT_EQ(out.bytes[std::strlen(c.text) + 1], '#');
    } else {
        EXPECT_TRUE(out.Untouched());
    }
    EXPECT_TRUE(fake::LogTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Elements, NodeTextTest,
    ::testing::Values(
        NodeTextCase{"Text", "<r><m>ABC</m></r>", 0, "ABC"},
        NodeTextCase{"BlanksKept", "<r><m>  abc  </m></r>", 0, "  abc  "},
        NodeTextCase{"LineBreaksKept", "<r><m>\n\tabc\t\n</m></r>", 0,
                     "\n\tabc\t\n"},
        NodeTextCase{"EntityDecoded", "<r><m>a&amp;b</m></r>", 0, "a&b"},
        NodeTextCase{"TextBeforeChildElement", "<r><m>ab<c>x</c></m></r>", 0,
                     "ab"},
        NodeTextCase{"OpenAndClose", "<r><m></m></r>", -1, nullptr},
        NodeTextCase{"SelfClosing", "<r><m/></r>", -1, nullptr},
        // The XML parser keeps no text node made only of white space.
        NodeTextCase{"OnlyBlanks", "<r><m>   </m></r>", -1, nullptr},
        NodeTextCase{"ChildElementFirst", "<r><m><c>x</c>ab</m></r>", -1,
                     nullptr},
        // A CDATA section is another way to write the same text; the run
        // of text and CDATA the element begins with is its text.
        NodeTextCase{"CData", "<r><m><![CDATA[x<y>&z]]></m></r>", 0, "x<y>&z"},
        NodeTextCase{"CDataAmongText",
                     "<r><m>10.0.<![CDATA[0.5]]>0<![CDATA[ ]]></m></r>", 0,
                     "10.0.0.50 "},
        NodeTextCase{"CDataAroundBlanks", "<r><m>\n <![CDATA[a]]>\n</m></r>", 0,
                     "a"},
        NodeTextCase{"TextUntilChildElement",
                     "<r><m>a<![CDATA[b]]><c>x</c>d</m></r>", 0, "ab"},
        // The XML parser drops comments, so the text is the first child of
        // the parsed element; a comment node in the DOM is tested below.
        NodeTextCase{"CommentInSource", "<r><m><!-- c -->ABC</m></r>", 0,
                     "ABC"}),
    [](const auto &info) { return std::string(info.param.name); });

using XmlTextTest = LibraryTest;

TEST_F(XmlTextTest, CommentAsFirstChildHasNoText) {
    XmlDocument document(fake::Parse("<r><m>ABC</m></r>"));
    IXML_Node *element = FirstElement(document.get(), "m");
    ASSERT_NE(element, nullptr);
    // The DOM has no call that makes a comment; a text node retyped as one
    // gives the element the shape "<!--note-->ABC".
    IXML_Node *comment = ixmlDocument_createTextNode(document.get(), "note");
    ASSERT_NE(comment, nullptr);
    comment->nodeType = eCOMMENT_NODE;
    ASSERT_EQ(ixmlNode_insertBefore(element, comment,
                                    ixmlNode_getFirstChild(element)),
              IXML_SUCCESS);
    ASSERT_EQ(ixmlNode_getNodeType(ixmlNode_getFirstChild(element)),
              eCOMMENT_NODE);

    Destination out;
    EXPECT_EQ(upnpclient::NodeText(element, out.bytes, Destination::kSize), -1);
    EXPECT_TRUE(out.Untouched());
}

// The text too long for any buffer is taken in place when it is one piece;
// joining pieces would take a copy.
TEST_F(XmlTextTest, TextInPlaceIsOnePieceOfTextOrCData) {
    const std::string longText(100000, 'l');
    const struct {
        const char *name;
        std::string xml;   // the element read is the first <m>
        const char *text;  // nullptr: none
    } cases[] = {
        {"text", "<r><m>a&lt;b</m></r>", "a<b"},
        {"CDATA", "<r><m><![CDATA[<x/>]]></m></r>", "<x/>"},
        {"text before an element", "<r><m>t<e/>u</m></r>", "t"},
        {"text and CDATA", "<r><m>t<![CDATA[c]]></m></r>", nullptr},
        {"an element first", "<r><m><e/>t</m></r>", nullptr},
        {"nothing", "<r><m></m></r>", nullptr},
        {"a long text", "<r><m>" + longText + "</m></r>", longText.c_str()},
    };
    for (const auto &c : cases) {
        XmlDocument document(fake::Parse(c.xml));
        ASSERT_NE(document.get(), nullptr) << c.name;
        const char *text =
            upnpclient::ElementTextInPlace(FirstElement(document.get(), "m"));
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr) << c.name;
        else
            EXPECT_STREQ(text, c.text) << c.name;
    }
    EXPECT_EQ(upnpclient::ElementTextInPlace(nullptr), nullptr);
}

TEST_F(XmlTextTest, LongTextIsCutToTheSize) {
    const std::string value = std::string(300, 'v') + std::string(300, 'w');
    // The same text in one piece, and in pieces of text and CDATA.
    for (const std::string &xml :
         {"<r><m>" + value + "</m></r>",
          "<r><m>" + value.substr(0, 250) + "<![CDATA[" +
              value.substr(250, 50) + "]]>" + value.substr(300) + "</m></r>"}) {
        XmlDocument document(fake::Parse(xml));
        IXML_Node *element = FirstElement(document.get(), "m");
        struct {
            int size;
            std::size_t kept;
        } const cases[] = {{512, 511}, {600, 599}, {601, 600},
                           {251, 250}, {2, 1},     {1, 0}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.size);
            Destination out;
            ASSERT_EQ(upnpclient::NodeText(element, out.bytes, c.size), 0);
            EXPECT_EQ(std::string(out.bytes), value.substr(0, c.kept));
            EXPECT_EQ(out.bytes[c.kept + 1], '#');
        }
    }
    XmlDocument document(fake::Parse("<r><m>" + value + "</m></r>"));
    IXML_Node *element = FirstElement(document.get(), "m");
    // No room at all: nothing is written, and the text still counts.
    for (int size : {0, -1}) {
        SCOPED_TRACE(size);
        Destination out;
        EXPECT_EQ(upnpclient::NodeText(element, out.bytes, size), 0);
        EXPECT_TRUE(out.Untouched());
    }
}

TEST_F(XmlTextTest, NodeThatIsNoElementHasNoText) {
    XmlDocument document(fake::Parse("<r><m>ABC</m></r>"));
    IXML_Node *element = FirstElement(document.get(), "m");
    IXML_Node *text = ixmlNode_getFirstChild(element);
    ASSERT_EQ(ixmlNode_getNodeType(text), eTEXT_NODE);

    IXML_Node *const notElements[] = {
        text, reinterpret_cast<IXML_Node *>(document.get()), nullptr};
    for (IXML_Node *node : notElements) {
        Destination out;
        EXPECT_EQ(upnpclient::NodeText(node, out.bytes, Destination::kSize),
                  -1);
        EXPECT_TRUE(out.Untouched());
    }
}

TEST_F(XmlTextTest, AbsentDestinationFailsInEveryReader) {
    XmlDocument document(fake::Parse(
        "<r><service><serviceType>t</serviceType><controlURL>/c</controlURL>"
        "</service></r>"));
    IXML_Node *serviceType = FirstElement(document.get(), "serviceType");
    ASSERT_NE(serviceType, nullptr);
    EXPECT_EQ(upnpclient::NodeText(serviceType, nullptr, 512), -1);
    EXPECT_EQ(
        upnpclient::FirstNodeText(document.get(), "controlURL", nullptr, 512),
        -1);
    EXPECT_EQ(upnpclient::ControlURLText(serviceType, nullptr), -1);
}

struct FirstNodeCase {
    const char *name;
    const char *xml;  // nullptr: no document at all
    const char *tagName;
    int result;
    const char *text;
};

void PrintTo(const FirstNodeCase &c, std::ostream *os) { *os << c.name; }

class FirstNodeTextTest : public LibraryTest,
                          public ::testing::WithParamInterface<FirstNodeCase> {
};

TEST_P(FirstNodeTextTest, ReadsOnlyTheFirstElementOfTheName) {
    const FirstNodeCase &c = GetParam();
    XmlDocument document(c.xml == nullptr ? nullptr : fake::Parse(c.xml));
    if (c.xml != nullptr) {
        ASSERT_NE(document.get(), nullptr);
    }

    Destination out;
    EXPECT_EQ(upnpclient::FirstNodeText(document.get(), c.tagName, out.bytes,
                                        Destination::kSize),
              c.result);
    if (c.result == 0)
        EXPECT_STREQ(out.bytes, c.text);
    else
        EXPECT_TRUE(out.Untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, FirstNodeTextTest,
    ::testing::Values(
        FirstNodeCase{"Found", "<r><a/><URLBase>http://gw:1/</URLBase></r>",
                      "URLBase", 0, "http://gw:1/"},
        FirstNodeCase{"FirstOfTwo", "<r><x>one</x><y><x>two</x></y></r>", "x",
                      0, "one"},
        FirstNodeCase{"NestedDeep", "<r><a><b><c><x>deep</x></c></b></a></r>",
                      "x", 0, "deep"},
        FirstNodeCase{"FirstEmptySecondNot", "<r><x/><x>two</x></r>", "x", -1,
                      nullptr},
        FirstNodeCase{"NameIsCaseSensitive", "<r><urlbase>u</urlbase></r>",
                      "URLBase", -1, nullptr},
        FirstNodeCase{"Absent", "<r><y>one</y></r>", "x", -1, nullptr},
        FirstNodeCase{"NoDocument", nullptr, "x", -1, nullptr},
        FirstNodeCase{"NoTagName", "<r><x>one</x></r>", nullptr, -1, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

struct ControlURLCase {
    const char *name;
    const char *xml;
    int service;  // which serviceType element, in document order
    int result;
    const char *text;
};

void PrintTo(const ControlURLCase &c, std::ostream *os) { *os << c.name; }

class ControlURLTest : public LibraryTest,
                       public ::testing::WithParamInterface<ControlURLCase> {};

TEST_P(ControlURLTest, ReadsTheFirstControlURLOfTheService) {
    const ControlURLCase &c = GetParam();
    XmlDocument document(fake::Parse(c.xml));
    ASSERT_NE(document.get(), nullptr);
    const XmlNodeList serviceTypes(
        ixmlDocument_getElementsByTagName(document.get(), "serviceType"));
    IXML_Node *serviceType = serviceTypes.item(c.service);
    ASSERT_NE(serviceType, nullptr);

    Destination out;
    EXPECT_EQ(upnpclient::ControlURLText(serviceType, out.bytes), c.result);
    if (c.result == 0)
        EXPECT_STREQ(out.bytes, c.text);
    else
        EXPECT_TRUE(out.Untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Services, ControlURLTest,
    ::testing::Values(
        ControlURLCase{"Sibling",
                       "<s><serviceType>t</serviceType>"
                       "<controlURL>/ctl</controlURL></s>",
                       0, 0, "/ctl"},
        ControlURLCase{"NestedDeeper",
                       "<s><serviceType>t</serviceType>"
                       "<a><b><controlURL>/deep</controlURL></b></a></s>",
                       0, 0, "/deep"},
        // Depth first in document order: the nested one comes first.
        ControlURLCase{"DepthFirst",
                       "<s><serviceType>t</serviceType>"
                       "<a><controlURL>/nested</controlURL></a>"
                       "<controlURL>/direct</controlURL></s>",
                       0, 0, "/nested"},
        ControlURLCase{"Missing",
                       "<s><serviceType>t</serviceType><SCPDURL>/x</SCPDURL>"
                       "</s>",
                       0, -1, nullptr},
        ControlURLCase{"Empty",
                       "<s><serviceType>t</serviceType><controlURL/>"
                       "<a><controlURL>/later</controlURL></a></s>",
                       0, -1, nullptr},
        // Only the service of the given serviceType counts, not the one
        // beside it.
        ControlURLCase{"OtherServiceIgnored",
                       "<l><s><serviceType>a</serviceType>"
                       "<controlURL>/a</controlURL></s>"
                       "<s><serviceType>b</serviceType></s></l>",
                       1, -1, nullptr},
        ControlURLCase{"SecondService",
                       "<l><s><serviceType>a</serviceType>"
                       "<controlURL>/a</controlURL></s>"
                       "<s><serviceType>b</serviceType>"
                       "<controlURL>/b</controlURL></s></l>",
                       1, 0, "/b"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(XmlTextTest, ControlURLIsCutTo511Characters) {
    const std::string url = "/" + std::string(599, 'c');
    XmlDocument document(
        fake::Parse("<s><serviceType>t</serviceType><controlURL>" + url +
                    "</controlURL></s>"));
    IXML_Node *serviceType = FirstElement(document.get(), "serviceType");

    Destination out;
    ASSERT_EQ(upnpclient::ControlURLText(serviceType, out.bytes), 0);
    EXPECT_EQ(std::string(out.bytes), url.substr(0, 511));
    EXPECT_EQ(out.bytes[512], '#');
}

TEST_F(XmlTextTest, ControlURLOfAbsentNodeFails) {
    Destination out;
    EXPECT_EQ(upnpclient::ControlURLText(nullptr, out.bytes), -1);
    EXPECT_TRUE(out.Untouched());
}

}  // namespace
