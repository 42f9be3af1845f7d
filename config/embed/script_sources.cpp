/*
 * Makes content-security hash sources for scripts. script_hash_source turns each CR LF into LF,
 * takes the SHA-256 digest with OpenSSL and Base64-encodes it. page_script_texts parses a page
 * with Gumbo and collects the text of every script element. Both tree walks use an explicit stack
 * and push children in reverse, so that popping visits them in document order.
 */
#include "config/embed/script_sources.h"

#include <gumbo.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace mirelon::config::embed {
namespace {

// Frees the parse tree with the same default options it was parsed with; because a unique_ptr
// holds it, the tree is freed on every exit from page_script_texts, exceptions included.
struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const noexcept {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

// Concatenates the text, CDATA and whitespace nodes below node, descending through elements and
// templates; comments and other node types add nothing.
void append_text_content(const GumboNode* node, std::string& out) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out += n->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children = n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
          stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

std::string script_hash_source(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped, and a lone CR stays: "a\r\nb\r" is hashed as
    // "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), digest);
  // The 32 digest bytes make 44 Base64 characters, plus one byte for the NUL that EVP_EncodeBlock
  // writes. With "'sha256-" (8) and the closing quote (1) this gives the 53-character source.
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

std::vector<std::string> page_script_texts(std::span<const std::uint8_t> html) {
  GumboOutputPtr output(gumbo_parse_with_options(
      &kGumboDefaultOptions, reinterpret_cast<const char*>(html.data()), html.size()));
  // A null parse result is reported as running out of memory.
  if (!output) throw std::bad_alloc();

  std::vector<std::string> scripts;
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) {
      children = &n->v.document.children;
    } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      if (n->v.element.tag == GUMBO_TAG_SCRIPT) {
        std::string text;
        append_text_content(n, text);
        scripts.push_back(std::move(text));
        continue;  // a script holds no elements
      }
      children = &n->v.element.children;
    }
    // Text, comment and other leaf nodes have no children to walk.
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i)
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  return scripts;
}

}  // namespace mirelon::config::embed
