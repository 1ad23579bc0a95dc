// The facade names every command of the catalogue and nothing else: a command
// added without a method name, or a name left behind by a removed command,
// stops the generation instead of writing a facade that lacks it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindgen/facade.hpp"
#include "command_catalogue/catalogue.hpp"

namespace {

using Commands = std::vector<catalogue::CommandDescription>;

Commands catalogue_commands() {
    catalogue::TypeCollection types;
    return command_catalogue::export_(types);
}

}  // namespace

TEST(Facade, NamesEveryCommandOfTheCatalogueOnce) {
    struct Case {
        const char* why;
        void (*change)(Commands&);
        const char* error;  // null: generated
    };
    const Case cases[] = {
        {"the catalogue as it is", [](Commands&) {}, nullptr},
        {"a command without a method name",
         [](Commands& c) { c.push_back({.name = "profile_rename"}); },
         "command profile_rename has no method in the facade"},
        {"a method whose command is gone",
         [](Commands& c) { std::erase_if(c, [](const auto& d) { return d.name == "track"; }); },
         "the facade names track, which is no command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto commands = catalogue_commands();
        c.change(commands);
        auto text = bindgen::facade(commands);
        if (c.error == nullptr) {
            ASSERT_TRUE(text.has_value()) << text.error().text();
            EXPECT_NE(text->find("  track: (name: string, props?: object | null) => c.track(name, propsText(props)),\n"),
                      std::string::npos);
        } else {
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error().text(), c.error);
        }
    }
}
