// VAR, SET, ISVAR, SETENV, ISENV, DROP, DROPENV, GETENV.

#include <gtest/gtest.h>

#include "engine/interpreter/script_cases.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;

// Variable names may have at most 32 characters: k32 is the longest accepted name and k33 the
// shortest one refused.
const std::string k32(32, 'n');
const std::string k33(33, 'n');

// VAR and SET differ when var is missing: VAR fails, whereas SET stores under the empty name,
// which ISVAR then finds.
TEST(VariableCommands, VarAndSet)
{
    // In the row with a computed result, a starts as the literal "$$p". STRSUB from position 2
    // yields "$p", which reads as a reference and is resolved before it is stored, so a, b and c
    // all end up with the value of p. A plain SET of "$$a" keeps both signs. In a target name the
    // sign is not followed, so SET on "$a" leaves a absent.
    RunScriptCases({
        {"VAR without val creates an empty variable", "<VAR var=\"a\"/>", {{"a", ""}}},
        {"VAR overwrites", "<VAR var=\"a\" val=\"1\"/><VAR var=\"a\" val=\"2\"/>", {{"a", "2"}}},
        {"VAR with a 32-character name", "<VAR var=\"" + k32 + "\" val=\"x\"/>", {{k32, "x"}}},
        {"VAR with a 33-character name", "<VAR var=\"" + k33 + "\" val=\"x\"/>", {{k33, kAbsent}},
         QV::QV_INT_E_INVALID_VAR_NAME},
        {"VAR without var", "<VAR val=\"x\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"SET without var stores under the empty name", "<SET val=\"x\"/><ISVAR var=\"\" res=\"n\"/>", {{"n", "1"}}},
        {"SET with a 33-character name", "<SET var=\"" + k33 + "\" val=\"x\"/>", {}, QV::QV_INT_E_INVALID_VAR_NAME},
        {"a reference copies the variable", "<VAR var=\"a\" val=\"v\"/><SET var=\"b\" val=\"$a\"/>", {{"b", "v"}}},
        {"a reference to a missing variable stores empty text", "<SET var=\"b\" val=\"$nope\"/>", {{"b", ""}}},
        {"$$ stands for itself", "<SET var=\"b\" val=\"$$a\"/>", {{"b", "$$a"}}},
        {"a computed result that reads as a reference is resolved once more",
         "<VAR var=\"p\" val=\"secret\"/><VAR var=\"a\" val=\"$$p\"/><STRSUB res=\"a\" var=\"$a\" start=\"2\"/>"
         "<SET var=\"b\" val=\"$a\"/><VAR var=\"c\" val=\"$a\"/>",
         {{"a", "secret"}, {"b", "secret"}, {"c", "secret"}}},
        {"a target written with $ is the entry with the sign", "<SET var=\"$a\" val=\"1\"/>",
         {{"a", kAbsent}}},
    });
}

// Names given to ISVAR and DROP are taken literally, sign included, while GETENV follows a
// reference in var: "$n" leads to the entry _DEVICE.
TEST(VariableCommands, IsVarDropAndEnvironment)
{
    // ISVAR answers 1 for its own result variable, so res already exists when the check is made.
    // GETENV wants its result declared beforehand and empties it if the entry is missing, so "old"
    // does not survive. An over-long name gives different codes: undefined variable from SETENV,
    // invalid name from GETENV.
    RunScriptCases({
        {"ISVAR of an existing variable", "<VAR var=\"a\"/><ISVAR var=\"a\" res=\"r\"/>", {{"r", "1"}}},
        {"ISVAR of a missing variable", "<ISVAR var=\"a\" res=\"r\"/>", {{"r", "0"}}},
        {"ISVAR keeps the $", "<VAR var=\"a\"/><ISVAR var=\"$a\" res=\"r\"/>", {{"r", "0"}}},
        {"ISVAR of its own result variable", "<ISVAR var=\"r\" res=\"r\"/>", {{"r", "1"}}},
        {"DROP removes", "<VAR var=\"a\"/><DROP var=\"a\"/>", {{"a", kAbsent}}},
        {"DROP of a missing variable", "<DROP var=\"a\"/>", {{"a", kAbsent}}},
        {"DROP with $ removes nothing", "<VAR var=\"a\"/><DROP var=\"$a\"/>", {{"a", ""}}},
        {"SETENV, ISENV, GETENV",
         "<VAR var=\"v\" val=\"x\"/><SETENV var=\"E\" val=\"$v\"/><ISENV var=\"E\" res=\"has\"/>"
         "<VAR var=\"got\"/><GETENV var=\"E\" res=\"got\"/>", {{"has", "1"}, {"got", "x"}}},
        {"DROPENV", "<SETENV var=\"E\" val=\"1\"/><DROPENV var=\"E\"/><ISENV var=\"E\" res=\"has\"/>", {{"has", "0"}}},
        {"SETENV with a 33-character name", "<SETENV var=\"" + k33 + "\" val=\"1\"/>", {},
         QV::QV_INT_E_UNDEFINED_VAR},
        {"GETENV into an undeclared variable", "<SETENV var=\"E\" val=\"1\"/><GETENV var=\"E\" res=\"got\"/>",
         {{"got", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"GETENV of a missing entry", "<VAR var=\"got\" val=\"old\"/><GETENV var=\"E\" res=\"got\"/>", {{"got", ""}}},
        {"GETENV names the entry through a variable",
         "<SETENV var=\"_DEVICE\" val=\"d1\"/><VAR var=\"n\" val=\"_DEVICE\"/><VAR var=\"got\"/>"
         "<GETENV var=\"$n\" res=\"got\"/>", {{"got", "d1"}}},
        {"GETENV without var", "<VAR var=\"got\"/><GETENV res=\"got\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"GETENV of an over-long name", "<VAR var=\"got\"/><GETENV var=\"" + k33 + "\" res=\"got\"/>", {},
         QV::QV_INT_E_INVALID_VAR_NAME},
    });
}

}  // namespace
