/*
 * Builds the add-in manifest in two steps. FillManifestBase fills the icon, button text and
 * description into the widened template, and FillAssemblyPath fills that base's @@DLLPATH with a
 * path for one version. Both go through FillAtOwnPlaces, which finds every placeholder in the
 * unfilled text before substituting. It escapes each value with XmlCharacterData, which lets an
 * existing well-formed reference pass.
 */
#include "registration/manifest.h"

#include <algorithm>
#include <vector>

#include "registration/integer.h"
#include "registration/text.h"
#include "registration/xml_char.h"

namespace registration {

const char c_Manifest[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<RevitAddIns>\r\n"
    "  <AddIn Type=\"Command\">\r\n"
    "    <Assembly>@@DLLPATH</Assembly>\r\n"
    "    <ClientId>5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845</ClientId>\r\n"
    "    <FullClassName>Kestrun.Command</FullClassName>\r\n"
    "    <Text>@@BUTTONTEXT</Text>\r\n"
    "    <Description>@@DESC</Description>\r\n"
    "    <VisibilityMode>NotVisibleInFamily</VisibilityMode>\r\n"
    "    <VendorId>ADSK</VendorId>\r\n"
    "    <VendorDescription>Quadrelle, www.quadrelle.com</VendorDescription>\r\n"
    "    <LargeImage>@@ICONPATH</LargeImage>\r\n"
    "  </AddIn>\r\n"
    "</RevitAddIns>";

namespace {

constexpr char16_t kDllPath[] = u"@@DLLPATH";

struct Fill {
  std::u16string placeholder;
  std::u16string value;
};

// Fills each placeholder at its first place in `text` as it stands before any
// fill, so that a placeholder inside a value is never filled in turn.
std::u16string FillAtOwnPlaces(const std::u16string& text, const std::vector<Fill>& fills) {
  struct Place {
    size_t at;
    const Fill* fill;
  };
  std::vector<Place> places;
  for (const Fill& fill : fills) {
    // Only the first occurrence is found: a repeated placeholder keeps its later copies as text,
    // and an absent one is skipped.
    const size_t at = text.find(fill.placeholder);
    if (at != std::u16string::npos) places.push_back({at, &fill});
  }
  // In order of place, so the text is copied in one forward pass.
  std::sort(places.begin(), places.end(),
            [](const Place& a, const Place& b) { return a.at < b.at; });
  std::u16string out;
  size_t from = 0;
  for (const Place& place : places) {
    out.append(text, from, place.at - from);
    // Values are escaped here, so callers pass raw text.
    out += XmlCharacterData(place.fill->value);
    from = place.at + place.fill->placeholder.size();
  }
  out.append(text, from, std::u16string::npos);
  return out;
}

// Whether value[at] == '&' begins a reference that XML accepts as it stands.
bool BeginsReference(const std::u16string& value, size_t at) {
  for (const char16_t* name : {u"&amp;", u"&lt;", u"&gt;", u"&quot;", u"&apos;"}) {
    if (value.compare(at, std::char_traits<char16_t>::length(name), name) == 0) return true;
  }
  size_t i = at + 1;
  if (i >= value.size() || value[i] != u'#') return false;
  ++i;
  int base = 10;
  // Only a lowercase "x" marks hexadecimal, as XML's grammar has it, so "&#X41;" is escaped to
  // "&amp;#X41;".
  if (i < value.size() && value[i] == u'x') {
    base = 16;
    ++i;
  }
  const size_t first_digit = i;
  char32_t code = 0;
  for (; i < value.size() && DigitValue(value[i], base) >= 0; ++i) {
    code = code * base + DigitValue(value[i], base);
    // Stopping past U+10FFFF keeps a long run of digits from overflowing char32_t.
    if (code > 0x10FFFF) return false;
  }
  // "&#65;" passes; "&#;" has no digit and "&#65" no ";", so their "&" becomes "&amp;".
  return i > first_digit && i < value.size() && value[i] == u';' && IsXmlChar(code);
}

}  // namespace

std::u16string XmlCharacterData(const std::u16string& value) {
  std::u16string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'<') {
      out += u"&lt;";
    } else if (c == u'>') {
      out += u"&gt;";
    } else if (c == u'&') {
      // An "&" that already begins a reference is kept, so text escaped once is not escaped again.
      out += BeginsReference(value, i) ? u"&" : u"&amp;";
    } else if ((c < 0xD800 || c > 0xDFFF) && !IsXmlChar(c)) {
      // Surrogates pass here; an unpaired one becomes U+FFFD when written.
      out.push_back(u'\uFFFD');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string FillManifestBase(const std::u16string& wIconPath,
                                const std::u16string& wButtonText,
                                const std::u16string& wDesc) {
  // The base keeps "@@DLLPATH", so it is built once and filled per version.
  return FillAtOwnPlaces(Widen(c_Manifest), {{u"@@ICONPATH", wIconPath},
                                      {u"@@BUTTONTEXT", wButtonText},
                                      {u"@@DESC", wDesc}});
}

std::u16string FillAssemblyPath(const std::u16string& wManifestBase,
                                const std::u16string& wDLLPath, int32_t version) {
  // The template's "@@DLLPATH" stands before every filled value, so its first
  // place in the base is the template's own.
  return FillAtOwnPlaces(wManifestBase,
                         {{kDllPath, Get_Revit_Version_Dll_Name(wDLLPath, version)}});
}

std::u16string Get_Revit_Version_Dll_Name(const std::u16string& S, int32_t Version) {
  const size_t slash = S.find_last_of(u"\\/");
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = S.find_last_of(u'.');
  // A dot in a folder name is no extension: "C:\a.b\Kestrun" gives "C:\a.b\Kestrun2024.dll", as
  // does any name with no dot.
  const size_t stem_end = dot == std::u16string::npos || dot < name_at ? S.size() : dot;
  return S.substr(0, stem_end) + Decimal(Version) + u".dll";
}

}  // namespace registration
