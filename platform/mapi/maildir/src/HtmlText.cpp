// HTML to text over libxml2's HTML parser, walked without recursion so that deep nesting costs no stack.
#include "HtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <vector>

namespace maildir {
namespace {

bool IsOneOf(const xmlChar* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(reinterpret_cast<const char*>(name), n) == 0) return true;
    return false;
}

bool IsBlock(const xmlChar* name) {
    return IsOneOf(name, {"p", "div", "br", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre",
                          "table", "ul", "ol", "hr", "section", "article", "header", "footer", "dt", "dd"});
}

class TextBuilder {
public:
    void Text(const char* text, bool preformatted) {
        for (const char* p = text; *p != '\0'; ++p) {
            const char c = *p;
            if (!preformatted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                pendingBlank_ = !out_.empty() && out_.back() != '\n';
                continue;
            }
            if (pendingBlank_) out_ += ' ';
            pendingBlank_ = false;
            out_ += c;
        }
    }
    void LineBreak() {
        pendingBlank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += '\n';
    }
    void BlockBoundary() {
        if (!out_.empty() && out_.back() != '\n') LineBreak();
    }
    std::string Take() {
        // No more than one empty line in a row, none at the start or the end.
        std::string text;
        int newlines = 0;
        for (const char c : out_) {
            if (c == '\n') {
                if (!text.empty() && ++newlines <= 2) text += c;
                continue;
            }
            newlines = 0;
            text += c;
        }
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    std::string out_;
    bool pendingBlank_ = false;
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

std::string HtmlToText(std::string_view html) {
    if (html.empty()) return {};
    std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
        html.data(), static_cast<int>(std::min<size_t>(html.size(), INT32_MAX)), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    if (!doc) return {};
    TextBuilder text;
    // Depth-first walk with an explicit stack: (node, leaving?).
    std::vector<std::pair<xmlNode*, bool>> stack;
    for (xmlNode* n = xmlDocGetRootElement(doc.get()); n != nullptr; n = nullptr) stack.emplace_back(n, false);
    int preformatted = 0;
    while (!stack.empty()) {
        auto [node, leaving] = stack.back();
        stack.pop_back();
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content != nullptr) text.Text(reinterpret_cast<const char*>(node->content), preformatted > 0);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE) continue;
        if (leaving) {
            if (IsOneOf(node->name, {"pre"})) --preformatted;
            if (IsOneOf(node->name, {"a"})) {
                // A link whose text is not its target keeps the target, so that it can be followed.
                xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"));
                xmlChar* inner = xmlNodeGetContent(node);
                if (href != nullptr && std::strncmp(reinterpret_cast<char*>(href), "http", 4) == 0 &&
                    (inner == nullptr || std::strcmp(reinterpret_cast<char*>(href), reinterpret_cast<char*>(inner)) != 0)) {
                    text.Text(" <", true);
                    text.Text(reinterpret_cast<char*>(href), true);
                    text.Text(">", true);
                }
                xmlFree(href);
                xmlFree(inner);
            }
            if (IsBlock(node->name)) text.BlockBoundary();
            if (IsOneOf(node->name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "table", "blockquote"})) text.LineBreak();
            continue;
        }
        if (IsOneOf(node->name, {"script", "style", "head", "title", "template"})) continue;
        if (IsOneOf(node->name, {"br"})) {
            text.LineBreak();
            continue;
        }
        if (IsBlock(node->name)) text.BlockBoundary();
        if (IsOneOf(node->name, {"li"})) text.Text("* ", true);
        if (IsOneOf(node->name, {"td", "th"}) && node->prev != nullptr) text.Text("\t", true);
        if (IsOneOf(node->name, {"pre"})) ++preformatted;
        stack.emplace_back(node, true);
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c != nullptr; c = c->next) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, false);
    }
    return text.Take();
}

}  // namespace maildir
