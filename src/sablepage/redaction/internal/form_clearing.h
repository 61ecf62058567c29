#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <vector>

// Finding a form field again in a rewritten copy of its document.
//
// A full rewrite may give every object a new number, so the number of a field in the
// source says nothing about the copy. Positions survive a rewrite: the order of /Fields
// and of every /Kids array, the order of the pages and of each page's /Annots. A field
// (or widget) is therefore named by the path of indexes that reaches it.
//
// The Redactor pipeline (pipeline.h) clears fields this way: it takes each field's path in
// the source, finds the dictionary at that path in its rewritten copy, and clears it there
// with Document::clear_form_field (the value on it, on every ancestor field and on every
// widget of those fields, their appearances, and the XFA packet).
namespace sablepage {

struct FieldPath {
  enum class From {
    Fields,  // indexes: the position in /AcroForm /Fields, then in /Kids at each level down
    Annots,  // indexes: the page's index, then the position in its /Annots
  };
  From from = From::Fields;
  std::vector<int> indexes;

  friend bool operator==(const FieldPath&, const FieldPath&) = default;
};

// The path of the field or widget dictionary with object number `xref` (any generation):
// the first one met in the AcroForm field tree (depth first, in order), else in the pages'
// /Annots. Absent when neither reaches it. The walk never visits an object twice and goes
// no deeper than MAX_WALK_DEPTH.
std::optional<FieldPath> form_field_path(QPDF& pdf, int xref);

// The dictionary that `path` reaches in `pdf`; absent when the document has no such
// position or it holds no dictionary.
std::optional<QPDFObjectHandle> resolve_form_field_path(QPDF& pdf, const FieldPath& path);

}  // namespace sablepage
