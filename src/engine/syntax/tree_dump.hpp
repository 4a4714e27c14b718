#pragma once
// dump_tree(tree): a script's tree as one line of S-expressions, which says
// how the script groups (what is an operand of what) and what each leaf is,
// and nothing about spans, blanks, parentheses or comments. Items are
// separated by one space; strings are JSON strings.
//
//   (script ITEM* E)        ITEMs: one per directive or declaration of the header:
//     (dw) (output "TEXT") (input "TEXT")   TEXT: the rest of the line, blanks collapsed, trimmed
//     (var NAME E)  (fun NAME (P*) E)  (type NAME)  (ns PREFIX)  (import)
//   P: NAME | (p NAME "TYPE") | (p NAME = E) | (p NAME "TYPE" = E)
//     TYPE: the type's text with the blanks outside quotes removed
//   Leaves: (lit JSON) (the value as the JSON writer writes it, compact), (type "TEXT")
//     for a type name used as a value, (name NAME), (tpl PART*) with PART a JSON string or E
//   Selectors (chains nest left to right): (. B "n") (.* B "n") (.. B "n") (.. B)
//     (..* B "n") (.@ B "n") (.@ B) (.& B "n") (.# B) (.^ B "n") (ns. B PREFIX "n");
//     `?` and `!` after a name wrap it: (? SEL) (! SEL); (index B E) (slice B E E)
//     (filter-sel B E) (multi-sel B E) (pairs-sel B E)
//   Operators: (OP L R) with OP one of + - * / ++ -- == != < > <= >= >> << and or default
//     orElse orElseTry to mod pow matches; (as E "TYPE") (is E "TYPE") (not E) (! E) (neg E)
//     (if C T F) (call F ARG*) with F (name f) for a named call and every infix call as
//     (call (name word) L R); a blank argument is (empty); (fn (P*) E) (replace S R W)
//     (do ITEM* E) (using ((NAME E)*) E) (compose E)
//   Construction: (obj ENTRY*) (entries ENTRY*) (arr ITEM*)
//     ENTRY: (: KEY E) (: KEY (missing)) (spread E) (? ENTRY E) (empty)
//     KEY: "name" | (key E) | (tpl ...) | (ns-key PREFIX "n") | (@ KEY ENTRY*) with attributes
//     ITEM: E | (? E E) | (empty)
//   (match E CASE*)  CASE: (case-else R) (case-bind NAME G? R) (case-is "TYPE" G? R)
//     (case-name-is NAME "TYPE" G? R) (case-regex NAME? E G? R) (case-name-lit NAME E G? R)
//     (case-expr E G? R), G: (if E)
//   (update E UCASE*)  UCASE: (ucase NAME (PATH*) G? E), PATH: "n" (@ "n") (index N) (* "n")
//     ($ NAME) for .$(name), each as (! PIECE) when written with `!`
//   (update-sel E "SEL" E) (mask E "SEL" E): SEL is the selector's text without blanks
#include <string>
#include <string_view>

#include "syntax/ast.hpp"

namespace kolm {

std::string dump_tree(const SyntaxTree& tree);

// dump_script(script): the script parsed and dumped; a script the parser
// refuses prints as (parse-error MESSAGE @OFFSET).
std::string dump_script(std::string_view script);

}  // namespace kolm
