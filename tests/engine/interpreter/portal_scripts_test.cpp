// The fake portal's sample scripts: they load, hold the functions the engine runs, and use only
// keywords of the command table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV {
namespace {

// Reads below TAMSEL_SOURCE_DIR, or below the working directory when it is not set. A file that
// cannot be opened yields an empty text, which the caller must check.
std::string ReadScript(const std::string& name)
{
    const char* root = std::getenv("TAMSEL_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/tools/portal/scripts/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PortalScripts, LoadWithTheirFunctionsAndKnownKeywordsOnly)
{
    struct Case {
        const char* file;
        const char* script;
        std::vector<const char*> functions;
        // Has to be updated whenever a command is added to or removed from the script file.
        int commands;  // command elements in the file: the whole file was read
    } const cases[] = {
        {"portal_network.xml", "TamselTestPortal", {"_Connect", "_Disconnect", "_Probe", "Outcome", "Welcome", "Captcha"}, 93},
        {"default.xml", "_Default", {"_Check"}, 8},
    };
    for (const Case& c : cases) {
        std::string const text = ReadScript(c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        // New for each file, so functions loaded from one script cannot satisfy the check of the
        // next.
        VUdOdaInterpreter interpreter;
        QvString name;
        ASSERT_EQ(interpreter.ProcessScript(text.c_str(), name), QV_OK) << c.file;
        EXPECT_STREQ(static_cast<const char*>(name), c.script);
        for (const char* function : c.functions) {
            QvString key;
            QvString body;
            EXPECT_EQ(interpreter.GetFunction(c.script, function, key, body), QV_OK) << function;
        }

        // The text is walked a second time, apart from the interpreter, to see every element. The
        // stream gets a pointer to source, so source has to outlive it.
        QvString source(text.c_str());
        QvIStringStream stream(&source);
        XmlTokenizer tokenizer;
        ASSERT_EQ(tokenizer.Parse(&stream), QV_OK);
        int commands = 0;
        // An invalid token ends the walk. Should that happen early, the keywords behind it go
        // unchecked, and only the count below shows it.
        for (XmlToken* token = tokenizer.GetNextToken(); !token->IsInvalid(); token = tokenizer.GetNextToken()) {
            // End tags are left out, so an element with a body counts once. script and FUNCTION
            // are structure and are not looked up as commands.
            bool const tag = token->type == XmlToken::kStartElement || token->type == XmlToken::kEmptyElement;
            if (!tag || token->name == "script" || token->name == "FUNCTION") {
                continue;
            }
            ++commands;
            EXPECT_NE(VUdOdaInterpreter::FindCommand(token->name), nullptr)
                << c.file << ": " << static_cast<const char*>(token->name);
        }
        EXPECT_EQ(commands, c.commands) << c.file;
    }
}

}  // namespace
}  // namespace QV
