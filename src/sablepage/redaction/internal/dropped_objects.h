#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <set>

// What a redaction took off a document must not come back through another reference. An
// annotation taken off its page is still named by the structure tree of a tagged file (an
// object reference, /OBJR, under the link's structure element, and the parent tree's entry
// for its /StructParent), and a full rewrite writes every object that anything reachable
// names: the annotation, with the address in its /URI and /Contents, would be in the file.
namespace sablepage {

// Takes every object reference to one of `dropped` out of the structure tree: the /OBJR
// leaves its element's /K, an element whose kids were all taken leaves its parent in turn
// (the root stays, without /K when nothing is left), and the parent tree loses the entries
// of the dropped objects' /StructParent keys. A tree that cannot be walked, or that goes
// deeper than MAX_WALK_DEPTH levels below the root, is removed from the catalog whole, with
// a warning, since what lies below cannot be checked. Returns the indirect elements and
// object references taken out. A document without a structure tree is left as it is.
std::set<QPDFObjGen> prune_struct_tree(QPDF& pdf, const std::set<QPDFObjGen>& dropped);

// Lets none of `dropped` reach a file written from `pdf`: prunes the structure tree
// (prune_struct_tree), then takes every remaining reference to a dropped object, or to an
// element the pruning took out, from every object reachable from the trailer: a dictionary
// loses the entry, a list (of annotations, fields, a field's kids, structure kids) loses the
// item, and any other array holds null in its place (positions in a number tree or a
// destination keep their meaning). Done once, just before a save.
void release_dropped_objects(QPDF& pdf, const std::set<QPDFObjGen>& dropped);

}  // namespace sablepage
