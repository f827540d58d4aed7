#pragma once
// What the plugin reads in a statement's text before SQLite runs it: what
// follows the one statement, whether it controls a transaction, and the form
// of a "vacuum".
#include <string_view>

namespace kestrova::plugins::sql {

// True when only blanks, semicolons and comments remain. SQLite ends an
// unterminated block comment at the end of the input, and so does this.
bool only_blank_or_comments(std::string_view rest);

// The statement begins with begin, commit, end, rollback, savepoint or release.
bool controls_transactions(const char* sql);

enum class VacuumForm { none, plain, computed };

// "vacuum [schema] [into <file>]": plain when the file is a quoted text or a
// bound value ($k), the forms the app writes. Anything else "into" takes is
// an expression the vacuum would evaluate with no time limit.
VacuumForm vacuum_form(const char* sql);

}  // namespace kestrova::plugins::sql
