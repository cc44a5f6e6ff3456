/*
 * Checks CodeStore, which keeps code texts as files in one folder and hands back an id for each.
 * Its limits are a total count, total bytes, a minimum age, and optionally a count and bytes per
 * network. To stay within them, a store removes the oldest texts first, of the storing network
 * when it passes its own share. It answers full instead when room would need a text younger than
 * the minimum age, or when the text can never fit. On construction it counts texts an earlier run
 * left in the folder and deletes leftover .part files, leaving unrelated files alone.
 */
#include "CodeStore.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace
{
    // Default network for tests where networks play no part.
    const std::string someNetwork = "198.51.100.0/24";

    class CodeStoreTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a
            // std::string; each test gets a fresh, empty folder.
            std::string pattern = (fs::temp_directory_path() / "brindlewaver-codestore-XXXXXX").string();
            folder = ::mkdtemp (pattern.data());
        }

        void TearDown() override
        {
            // Removes the folder with everything in it, so no test sees another's files.
            fs::remove_all (folder);
        }

        // Counts entries on disk, which shows that removed texts are gone from the folder and not
        // only forgotten.
        std::size_t filesInFolder() const
        {
            return static_cast<std::size_t> (std::distance (fs::directory_iterator (folder), fs::directory_iterator()));
        }

        // EXPECT rather than ASSERT: a failed store is reported, and the test still goes on with
        // whatever id came back.
        std::string storeOrFail (CodeStore& store, const std::string& code, const std::string& network = someNetwork)
        {
            const auto result = store.store (code, network);
            EXPECT_EQ (result.outcome, CodeStore::Outcome::stored) << code;
            return result.id;
        }

        fs::path folder;
    };

    TEST_F (CodeStoreTest, RemovesTheOldestFirstToStayWithinCountAndBytes)
    {
        // A minimum age of zero lets any text be removed to make room.
        CodeStore store (folder, { 3, 100, std::chrono::seconds (0) });

        const auto first = storeOrFail (store, std::string (10, '1'));
        const auto second = storeOrFail (store, std::string (10, '2'));
        const auto third = storeOrFail (store, std::string (10, '3'));
        const auto fourth = storeOrFail (store, std::string (10, '4'));

        EXPECT_FALSE (store.read (first)) << "the count limit removed the oldest";
        EXPECT_EQ (store.read (second), std::string (10, '2'));

        // After the count limit, second, third and fourth hold 30 bytes; adding 85 makes 115,
        // removing second leaves 105 and removing third 95.
        const auto large = storeOrFail (store, std::string (85, 'L'));

        // 10 + 10 + 10 + 85 would pass 100 bytes: the two oldest had to go.
        EXPECT_FALSE (store.read (second));
        EXPECT_FALSE (store.read (third));
        EXPECT_EQ (store.read (fourth), std::string (10, '4'));
        EXPECT_EQ (store.read (large), std::string (85, 'L'));
        // Only fourth and large remain on disk.
        EXPECT_EQ (filesInFolder(), 2u);

        // 101 bytes pass the whole limit of 100 even in an empty store.
        EXPECT_EQ (store.store (std::string (101, 'x'), someNetwork).outcome, CodeStore::Outcome::full) << "never fits";
        EXPECT_EQ (store.read (fourth), std::string (10, '4')) << "nothing removed for a text that never fits";
    }

    TEST_F (CodeStoreTest, RefusesRatherThanRemoveCodeYoungerThanTheMinimumAge)
    {
        // Room for two texts, and none may be removed within the hour.
        CodeStore store (folder, { 2, 1000, std::chrono::hours (1) });

        const auto first = storeOrFail (store, "one");
        const auto second = storeOrFail (store, "two");

        // Making room would remove a text stored a moment ago, so the store is refused instead.
        EXPECT_EQ (store.store ("three", someNetwork).outcome, CodeStore::Outcome::full);
        EXPECT_EQ (store.read (first), "one");
        EXPECT_EQ (store.read (second), "two");
        EXPECT_EQ (filesInFolder(), 2u);
    }

    TEST_F (CodeStoreTest, CountsWhatAnEarlierRunLeftAndDropsItsPartialFiles)
    {
        std::string old;

        {
            CodeStore earlier (folder, { 10, 1000, std::chrono::seconds (0) });
            old = storeOrFail (earlier, "from before");
            storeOrFail (earlier, "also from before");
        }

        // Written long ago, as far as the file system tells.
        fs::last_write_time (folder / (old + CodeStore::extension), fs::file_time_type::clock::now() - std::chrono::hours (2));
        // A partial file with a name like a stored text, and a file the store has no part in.
        std::ofstream (folder / "0123456789abcdef0123456789abcdef.csd.part") << "half";
        std::ofstream (folder / "notes.txt") << "not ours";

        // The new store finds two texts already there, which fills its count of two.
        CodeStore store (folder, { 2, 1000, std::chrono::hours (1) });

        EXPECT_FALSE (fs::exists (folder / "0123456789abcdef0123456789abcdef.csd.part"));
        EXPECT_EQ (store.read (old), "from before");

        // Two texts are there already: the old one makes room, the young one stays.
        const auto fresh = storeOrFail (store, "new");
        EXPECT_FALSE (store.read (old));
        // Now the oldest left is "also from before", younger than an hour, so nothing can give
        // way.
        EXPECT_EQ (store.store ("one more", someNetwork).outcome, CodeStore::Outcome::full);
        EXPECT_EQ (store.read (fresh), "new");
        EXPECT_TRUE (fs::exists (folder / "notes.txt"));
    }

    TEST_F (CodeStoreTest, ANetworkBeyondItsShareMakesRoomFromItsOwnOldestTexts)
    {
        // Three texts or 40 bytes per network, none of anyone else's removed within the hour.
        CodeStore store (folder, { 100, 1000, std::chrono::hours (1), 3, 40 });
        const std::string a = "203.0.113.0/24";
        const std::string b = "2001:db8::/64";

        // Stores alternate between networks so that a's texts are not simply the oldest of the
        // store.
        const auto a1 = storeOrFail (store, std::string (10, '1'), a);
        const auto b1 = storeOrFail (store, std::string (10, 'b'), b);
        const auto a2 = storeOrFail (store, std::string (10, '2'), a);
        const auto a3 = storeOrFail (store, std::string (10, '3'), a);
        const auto a4 = storeOrFail (store, std::string (10, '4'), a);

        EXPECT_FALSE (store.read (a1)) << "the fourth text of a network takes the place of its oldest, young as it is";
        EXPECT_TRUE (store.read (a2) && store.read (a3) && store.read (a4));

        // a holds a2, a3 and a4, 30 bytes; adding 25 makes 55 over a's 40, removing a2 leaves 45
        // and removing a3 leaves 35.
        const auto large = storeOrFail (store, std::string (25, 'L'), a);
        EXPECT_FALSE (store.read (a2)) << "30 + 25 bytes pass the share: the two oldest go";
        EXPECT_FALSE (store.read (a3));
        EXPECT_EQ (store.read (a4), std::string (10, '4'));
        EXPECT_EQ (store.read (large), std::string (25, 'L'));

        EXPECT_EQ (store.store (std::string (41, 'x'), a).outcome, CodeStore::Outcome::full) << "larger than a share";
        EXPECT_EQ (store.read (a4), std::string (10, '4')) << "nothing removed for a text that never fits";
        EXPECT_EQ (store.read (b1), std::string (10, 'b')) << "another network's text was never touched";
        // b1, a4 and large remain.
        EXPECT_EQ (filesInFolder(), 3u);
    }

    TEST_F (CodeStoreTest, OneNetworkCannotFillTheStoreForTheOthers)
    {
        // Four texts in all and two per network, with an hour of minimum age.
        CodeStore store (folder, { 4, 1000, std::chrono::hours (1), 2, 1000 });
        const std::string filler = "192.0.2.0/24";

        // Each filler past its second removes the filler's own oldest, so only two filler texts
        // stay.
        for (int i = 0; i < 10; ++i)
            storeOrFail (store, "filler " + std::to_string (i), filler);

        // The two filler texts and these two fill the count of four.
        const auto first = storeOrFail (store, "first other", "198.51.100.0/24");
        const auto second = storeOrFail (store, "second other", "203.0.113.0/24");
        EXPECT_EQ (store.read (first), "first other");
        EXPECT_EQ (store.read (second), "second other");

        // Only as many networks as there are shares fill it, and then the minimum age holds.
        EXPECT_EQ (store.store ("third other", "2001:db8::/64").outcome, CodeStore::Outcome::full);
        // Nothing was removed for the refused text.
        EXPECT_EQ (filesInFolder(), 4u);
    }
}
