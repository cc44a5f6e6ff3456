/*
 * Checks the binary state block that the processor saves and restores. The block is an 8-byte
 * header (a magic number and a text length), then XML text, then one zero byte. The XML holds the
 * Base64 code and knob list, and the recorded channel values as PARAMS attributes. Helpers build
 * blocks by hand with any length field, so the reader can be fed damaged or foreign input through
 * setStateInformation. The tests trace the exact bytes for small states, number formatting and
 * name order, rejection of foreign blocks, reader leniency, non-finite values, awkward names,
 * locale independence and the repair of ill-formed UTF-8.
 */
#include "ProcessorFixture.h"
#include "SavedState.h"
#include "Utf8Base64.h"

#include <clocale>

using namespace processortest;

namespace
{
    // Every saved text begins with this declaration, followed by one space before the root
    // element.
    const juce::String declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

    juce::MemoryBlock save (BrindlewaverAudioProcessor& processor)
    {
        // The block starts with 27 bytes, so the expected sizes only hold if getStateInformation
        // replaces the contents rather than appending to them.
        juce::MemoryBlock block { "leftover bytes that must go", 27 };
        processor.getStateInformation (block);
        return block;
    }

    juce::String xmlTextOf (const juce::MemoryBlock& block)
    {
        // Skips the 8-byte header and drops the trailing zero byte, hence size − 9. For example, a
        // 123-byte block yields 114 bytes of text.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
    }

    /** A state block around the given bytes, with a length field of our choosing. */
    juce::MemoryBlock blockWithBytes (const std::string& bytes, std::optional<juce::uint32> lengthField = {})
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        // Casting to int turns a field of 0x80000000 into a negative length.
        out.writeInt (static_cast<int> (lengthField.value_or (static_cast<juce::uint32> (bytes.size()))));
        out.write (bytes.data(), bytes.size());
        // Ends with the same zero byte that saved blocks carry.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blockWithText (const juce::String& text, std::optional<juce::uint32> lengthField = {})
    {
        return blockWithBytes (text.toStdString(), lengthField);
    }

    void restore (BrindlewaverAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    //==============================================================================
    TEST (SavedState, AnEmptyProcessorWritesThe123ByteBlock)
    {
        BrindlewaverAudioProcessor processor;
        const auto block = save (processor);

        // 123 bytes are 8 of header, 114 of text and 1 zero byte.
        ASSERT_EQ (block.getSize(), 123u);
        const auto* bytes = static_cast<const juce::uint8*> (block.getData());
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
        // The length field counts only the XML text, not the header or the trailing zero.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), 114u);
        EXPECT_EQ (bytes[122], 0);
        EXPECT_EQ (xmlTextOf (block), declaration + R"(<BRINDLEWAVER_STATE csdCode64="" uiJson64=""><PARAMS/></BRINDLEWAVER_STATE>)");

        BrindlewaverAudioProcessor fresh;
        restore (fresh, block);
        // A state with empty code builds no engine, so no compile result appears.
        EXPECT_FALSE (fresh.takeCompileResult().has_value()) << "no engine is built";
        EXPECT_TRUE (fresh.getChannelValues().empty());
    }

    TEST (SavedState, TheWorkedExampleIs148Bytes)
    {
        BrindlewaverAudioProcessor processor;
        processor.setCsdCode ("abc");
        processor.updateControlValue ("mix", 1.0);
        processor.updateControlValue ("gain", 0.5);

        const auto block = save (processor);

        // "abc" becomes "YWJj" (4 more bytes), and the two values add 21 more. The text therefore
        // grows from 114 to 139 bytes, and the block to 8 + 139 + 1 = 148.
        EXPECT_EQ (block.getSize(), 148u);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4), 139u);
        EXPECT_EQ (xmlTextOf (block),
                   declaration + R"(<BRINDLEWAVER_STATE csdCode64="YWJj" uiJson64=""><PARAMS gain="0.5" mix="1.0"/></BRINDLEWAVER_STATE>)");
    }

    TEST (SavedState, ValuesAreWrittenInJucesNumberFormatAndReadBackTo16Digits)
    {
        struct Case
        {
            double value;
            const char* written;
            double readBack;
        };

        // Whole numbers get ".0", and large or tiny values get a "1.0e6" style exponent. Values
        // are kept to 16 significant digits, so 0.30000000000000004, which has 17, is written and
        // read back as 0.3.
        const Case cases[] = {
            { 1000000.0, "1.0e6", 1000000.0 },
            { 2500000.0, "2.5e6", 2500000.0 },
            { 123456789.0, "1.23456789e8", 123456789.0 },
            { 0.000001, "1.0e-6", 0.000001 },
            { 0.0, "0.0", 0.0 },
            { 440.0, "440.0", 440.0 },
            { -2.0, "-2.0", -2.0 },
            { 0.5, "0.5", 0.5 },
            { 12.5, "12.5", 12.5 },
            { 1.0 / 3.0, "0.3333333333333333", 1.0 / 3.0 },
            { 0.00002, "0.00002", 0.00002 },
            { 0.30000000000000004, "0.3", 0.3 },
        };

        for (const auto& c : cases)
        {
            BrindlewaverAudioProcessor processor;
            processor.updateControlValue ("v", c.value);
            const auto block = save (processor);

            EXPECT_TRUE (xmlTextOf (block).contains (juce::String ("<PARAMS v=\"") + c.written + "\"/>")) << xmlTextOf (block);

            BrindlewaverAudioProcessor fresh;
            restore (fresh, block);
            EXPECT_EQ (fresh.getChannelValues().at ("v"), c.readBack) << c.written;
        }
    }

    TEST (SavedState, ChannelsAreWrittenByCodePoint)
    {
        BrindlewaverAudioProcessor processor;

        for (const auto* name : { "beta", "alpha", "Zed" })
            processor.updateControlValue (name, 1.0);

        // Names are ordered by code point, so upper-case "Zed" (Z comes before every lower-case
        // letter) is written first.
        EXPECT_TRUE (xmlTextOf (save (processor)).contains (R"(<PARAMS Zed="1.0" alpha="1.0" beta="1.0"/>)"));
    }

    TEST (SavedState, ARoundTripRestoresCodeKnobsAndValues)
    {
        // A non-ASCII comment, given as UTF-8 bytes, is appended so the round trip must carry
        // multi-byte text through the Base64 attribute.
        const auto code = levelCsd() + juce::String (juce::CharPointer_UTF8 ("; gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac\n"));
        const auto knobs = knobList ({ R"({"channel":"level","text":"Level","range_min":0,"range_max":2,"range_initial":1})" });

        BrindlewaverAudioProcessor original;
        original.setCsdCode (code);
        original.setUiJson (knobs);
        original.updateControlValue ("level", 0.3333);
        original.updateControlValue ("offset", 0.5); // bound to no slot
        const auto block = save (original);

        BrindlewaverAudioProcessor restored;
        prepare (restored);
        // This value is recorded before the restore, and the checks below expect it to be kept.
        // Restored values are therefore added to the held ones rather than replacing them.
        restored.updateControlValue ("earlier", 4.0); // recorded before the restore
        restore (restored, block);

        EXPECT_EQ (restored.getCsdCode(), code);
        EXPECT_EQ (restored.getUiJson(), knobs);
        EXPECT_TRUE (restored.isEngineRunning());
        EXPECT_EQ (parameter (restored, 0).getName (32), "Level");
        // 0.3333 of the range 0..2 is 0.16665, which the slot stores as 0.17. The knob's
        // range_initial of 1 (0.5 normalised) is not used.
        EXPECT_NEAR (parameter (restored, 0).getValue(), 0.17f, 1.0e-6f) << "the saved value, not the knob's initial one";
        EXPECT_EQ (restored.getChannelValues(), (ChannelValueMap { { "earlier", 4.0 }, { "level", 0.3333 }, { "offset", 0.5 } }));
        // The first block turns the bound parameter's step (0.17 of 0..2) back into the channel.
        const auto [left, right] = render (restored);
        // The block writes 0.17 × 2 = 0.34 to level, and the offset of 0.5 adds 0.5 × 0.5 = 0.25,
        // giving 0.59 on each channel.
        EXPECT_FLOAT_EQ (left, 0.34f + 0.25f);
        EXPECT_FLOAT_EQ (right, 0.34f + 0.25f);

        EXPECT_TRUE (xmlTextOf (save (restored)).contains (R"(earlier="4.0")")) << "values from before survive";
    }

    TEST (SavedState, AnEmptyStateCompilesAndMapsWhatIsHeld)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.setCsdCode (levelCsd());
        processor.setUiJson (knobList ({ R"({"channel":"level","range_max":1,"range_initial":0.5})" }));
        parameter (processor, 0).setValueNotifyingHost (0.9f);

        BrindlewaverAudioProcessor empty;
        // The empty state's blank attributes are restored over a processor already holding code,
        // knobs and a host move of 0.9.
        restore (processor, save (empty));

        EXPECT_TRUE (processor.isEngineRunning());
        EXPECT_TRUE (processor.takeCompileResult().has_value());
        // After the restore, slot 0 is back at its range_initial of 0.5 rather than the host's
        // 0.9, and the engine runs the held code.
        EXPECT_EQ (parameter (processor, 0).getValue(), 0.5f);
        EXPECT_TRUE (processor.getChannelValues().empty());
    }

    TEST (SavedState, BlocksThatAreNotOursChangeNothing)
    {
        // A valid text; each case below breaks one part of the block, and none may change the
        // processor.
        const auto good = R"(<BRINDLEWAVER_STATE csdCode64=")" + utf8ToBase64 (levelCsd()) + R"("><PARAMS level="0.5"/></BRINDLEWAVER_STATE>)";
        auto wrongMagic = blockWithText (good);
        static_cast<char*> (wrongMagic.getData())[0] = 'X';

        // Eight bytes is a header with no text. The two length cases give 0 and, read as an int, a
        // negative value. The remaining cases are text that is not XML, an attribute with no
        // value, another root name, empty text, text cut inside a character, and an invalid byte.
        const std::pair<const char*, juce::MemoryBlock> cases[] = {
            { "eight bytes", juce::MemoryBlock (blockWithText (good).getData(), 8) },
            { "wrong magic", wrongMagic },
            { "zero length", blockWithText (good, 0u) },
            { "negative length", blockWithText (good, 0x80000000u) },
            { "not XML", blockWithText ("BRINDLEWAVER_STATE csdCode64") },
            { "bad attribute name", blockWithText (R"(<BRINDLEWAVER_STATE csdCode64="YWJj"><PARAMS a b="1"/></BRINDLEWAVER_STATE>)") },
            { "other root", blockWithText (R"(<OTHER_STATE csdCode64=")" + utf8ToBase64 (levelCsd()) + R"("/>)") },
            { "empty text", blockWithText ("") },
            { "text ends inside a character", blockWithBytes ("<BRINDLEWAVER_STATE csdCode=\"\xc3") },
            { "invalid UTF-8", blockWithBytes ("<BRINDLEWAVER_STATE csdCode=\"abc\xff\"/>") },
        };

        for (const auto& [name, block] : cases)
        {
            BrindlewaverAudioProcessor processor;
            restore (processor, block);

            // No case compiles, stores code or records a value.
            EXPECT_FALSE (processor.takeCompileResult().has_value()) << name;
            EXPECT_TRUE (processor.getCsdCode().isEmpty()) << name;
            EXPECT_TRUE (processor.getChannelValues().empty()) << name;
        }
    }

    TEST (SavedState, TheReaderFollowsItsOwnRules)
    {
        const auto code = utf8ToBase64 ("abc");

        struct Case
        {
            const char* name;
            juce::String text;
            juce::String code;
            ChannelValueMap values;
        };

        // In these cases tag names match in any case, but attribute names must match exactly.
        // Plain csdCode is used when csdCode64 is absent, and Base64 wins when both are present.
        // An empty decode ("====") falls back to the plain text, decoding stops at the first bad
        // group, and duplicate names keep the first value. Unreadable numbers read as 0, while "
        // -2.5e1z" reads as -25. Comments and unknown children are skipped, and a byte-order mark
        // is removed from the decoded code.
        const Case cases[] = {
            { "lower-case tags", "<brindlewaver_state csdCode64=\"" + code + "\"><params x=\"1\"/></brindlewaver_state>", "abc", { { "x", 1.0 } } },
            { "attribute case matters", "<BRINDLEWAVER_STATE CSDCODE64=\"" + code + "\"/>", "", {} },
            { "plain text attributes", R"(<BRINDLEWAVER_STATE csdCode="plain" uiJson="[]"/>)", "plain", {} },
            { "base64 wins", "<BRINDLEWAVER_STATE csdCode64=\"" + code + "\" csdCode=\"plain\"/>", "abc", {} },
            { "empty decode falls back", R"(<BRINDLEWAVER_STATE csdCode64="====" csdCode="plain"/>)", "plain", {} },
            { "stops at the first bad group", R"(<BRINDLEWAVER_STATE csdCode64="YWJj YWJj"/>)", "abc", {} },
            { "not base64 at all", R"(<BRINDLEWAVER_STATE csdCode64="!!!!"/>)", "", {} },
            { "length cut at the block's end", "<BRINDLEWAVER_STATE csdCode=\"abc\"/>", "abc", {} },
            { "first of two equal names", R"(<BRINDLEWAVER_STATE><PARAMS x="1" y="2" x="3"/></BRINDLEWAVER_STATE>)", "", { { "x", 1.0 }, { "y", 2.0 } } },
            { "no number", R"(<BRINDLEWAVER_STATE><PARAMS x="abc" y=" -2.5e1z"/></BRINDLEWAVER_STATE>)", "", { { "x", 0.0 }, { "y", -25.0 } } },
            { "no declaration, comments", R"(<!-- c --><BRINDLEWAVER_STATE other="1"><X/><PARAMS x="1"/></BRINDLEWAVER_STATE>)", "", { { "x", 1.0 } } },
            { "byte-order mark dropped", "<BRINDLEWAVER_STATE csdCode64=\"" + utf8ToBase64 (juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf"
                                                                                                                                  "abc")))
                                             + "\"/>",
              "abc",
              {} },
        };

        for (const auto& c : cases)
        {
            BrindlewaverAudioProcessor processor;
            // Only this case claims 5000 bytes of text, far more than the block holds, and the
            // reader is expected to stop at the block's end.
            const auto block = juce::String (c.name) == "length cut at the block's end" ? blockWithText (c.text, 5000u)
                                                                                        : blockWithText (c.text);
            restore (processor, block);

            EXPECT_EQ (processor.getCsdCode(), c.code) << c.name;
            EXPECT_EQ (processor.getChannelValues(), c.values) << c.name;
        }
    }

    TEST (SavedState, UndecodableCodeLeavesThePlayingEngineAlone)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.setCsdCode (levelCsd());
        processor.updateCsoundCode (levelCsd());
        // Clears the compile result from the update above, so the check below sees only what the
        // restore did.
        processor.takeCompileResult();

        // "!abc" decodes to nothing. The held code is cleared, but the engine that is already
        // playing keeps running.
        restore (processor, blockWithText (R"(<BRINDLEWAVER_STATE csdCode64="!abc"/>)"));

        EXPECT_TRUE (processor.getCsdCode().isEmpty());
        EXPECT_FALSE (processor.takeCompileResult().has_value()) << "nothing was compiled";
        EXPECT_TRUE (processor.isEngineRunning());
    }

    TEST (SavedState, ValuesThatAreNotFiniteAreNotApplied)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (levelCsd());

        // NaN and both infinities are skipped, even for names bound to nothing, and only y's 0.25
        // is recorded.
        restore (processor, blockWithText (R"(<BRINDLEWAVER_STATE><PARAMS level="nan" offset="-INF" x="inf" y="0.25"/></BRINDLEWAVER_STATE>)"));

        EXPECT_EQ (processor.getChannelValues(), (ChannelValueMap { { "y", 0.25 } }));
        // Level and offset never reach the engine, so levelCsd plays 0 + 0.5 × 0 = 0.
        EXPECT_EQ (render (processor), std::make_pair (0.0f, 0.0f));
    }

    TEST (SavedState, NamesThatSomeReaderMightRefuseSurviveInTheirOwnChild)
    {
        // None of these names is a plain XML attribute name. Each is recorded with its index plus
        // 0.5.
        const juce::StringArray awkward { "", "a b", "quote\"d", "<tag>", "x=y", "amp&", "slash/", "tab\tname", "1.5", "n\xc3\xa4me" };

        BrindlewaverAudioProcessor processor;
        processor.setCsdCode ("abc");

        // Building through CharPointer_UTF8 makes the last name's escaped bytes read as UTF-8.
        for (int i = 0; i < awkward.size(); ++i)
            processor.updateControlValue (juce::String (juce::CharPointer_UTF8 (awkward[i].toRawUTF8())), i + 0.5);

        processor.updateControlValue ("plain_name-1.x:y", 9.0);
        const auto block = save (processor);

        // Only the plain name stays an attribute of PARAMS; the awkward ones are written in their
        // own child element.
        EXPECT_TRUE (xmlTextOf (block).contains (R"(<PARAMS plain_name-1.x:y="9.0"/>)")) << xmlTextOf (block);

        BrindlewaverAudioProcessor restored;
        restore (restored, block);

        EXPECT_EQ (restored.getCsdCode(), "abc") << "the block stays readable";
        // The whole map must match, so all eleven names and their values come back.
        EXPECT_EQ (restored.getChannelValues(), processor.getChannelValues());
    }

    /** Sets the C library's character classes for as long as it lives. */
    class ScopedCharacterLocale
    {
    public:
        // Keeps the current LC_CTYPE name as a copy, because the string setlocale returns may be
        // overwritten by the next call.
        explicit ScopedCharacterLocale (const char* name)
            : previous (std::setlocale (LC_CTYPE, nullptr))
        {
            // applied stays false when the system lacks the locale, and the test then stops at its
            // ASSERT.
            applied = std::setlocale (LC_CTYPE, name) != nullptr;
        }

        ~ScopedCharacterLocale() { std::setlocale (LC_CTYPE, previous.c_str()); }

        bool applied = false;

    private:
        std::string previous;
    };

    TEST (SavedState, AStateSavedUnderOneLocaleReadsUnderAnother)
    {
        struct Case
        {
            const char* savedUnder;
            const char* readUnder;
        };

        // Each direction is tried: saved under the UTF-8 locale and read under "C", and the
        // reverse.
        for (const auto c : { Case { "C.UTF-8", "C" }, Case { "C", "C.UTF-8" } })
        {
            // "näme" from its UTF-8 bytes, a letter beyond ASCII for the C.UTF-8 locale only.
            const auto name = juce::String::fromUTF8 ("n\xc3\xa4me");
            // The four-character length shows that the two middle bytes were read as one letter.
            ASSERT_EQ (name.length(), 4);

            BrindlewaverAudioProcessor processor;
            processor.setCsdCode ("abc");
            processor.updateControlValue (name, 0.5);
            processor.updateControlValue ("gain", 0.25);

            juce::MemoryBlock block;
            {
                const ScopedCharacterLocale locale (c.savedUnder);
                ASSERT_TRUE (locale.applied) << c.savedUnder;
                block = save (processor);
            }

            const ScopedCharacterLocale locale (c.readUnder);
            ASSERT_TRUE (locale.applied) << c.readUnder;
            BrindlewaverAudioProcessor restored;
            restore (restored, block);

            EXPECT_EQ (restored.getCsdCode(), "abc") << c.savedUnder << " -> " << c.readUnder << ": " << xmlTextOf (block);
            EXPECT_EQ (restored.getChannelValues(), (ChannelValueMap { { "gain", 0.25 }, { name, 0.5 } }));
        }
    }

    // Encodes the raw bytes straight to Base64 without going through juce::String, so ill-formed
    // UTF-8 reaches the reader unchanged. The name is placed as-is in a NAMED_PARAMS entry.
    juce::MemoryBlock stateWithRawTexts (const std::string& code, const std::string& knobs, const std::string& name)
    {
        const auto encode = [] (const std::string& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString(); };

        return blockWithBytes (R"(<BRINDLEWAVER_STATE csdCode64=")" + encode (code) + R"(" uiJson64=")" + encode (knobs)
                               + R"("><PARAMS/><NAMED_PARAMS><PARAM name=")" + name
                               + R"(" value="0.25"/></NAMED_PARAMS></BRINDLEWAVER_STATE>)");
    }

    TEST (SavedState, IllFormedUtf8IsMadeWellFormedOnceAndThenSavesByteForByte)
    {
        // The code and the knob list hold the bytes; the channel name holds them as raw bytes in
        // the XML text or, where the reader refuses those, as a character reference.
        struct Case
        {
            std::string bytes, nameInXml, wellFormed;
        };
        // Each byte of an ill-formed sequence becomes one copy of this sequence. For example, a
        // two-byte overlong form yields two copies, and a three-byte form yields three.
        const std::string replacement = "\xef\xbf\xbd";

        const Case cases[] = {
            { "ok \xc3\xa4", "ok \xc3\xa4", "ok \xc3\xa4" },                                     // well-formed: unchanged
            { "abc\xc0\xaf", "abc\xc0\xaf", "abc" + replacement + replacement },                 // overlong "/"
            { "\xc1\xa1z", "\xc1\xa1z", replacement + replacement + "z" },                       // overlong "a"
            { "\xe0\x80\xafz", "\xe0\x80\xafz", replacement + replacement + replacement + "z" }, // overlong "/", three bytes
            { "\xed\xa0\x80z", "&#xd800;z", replacement + replacement + replacement + "z" },     // surrogate
        };

        for (const auto& c : cases)
        {
            BrindlewaverAudioProcessor first;
            restore (first, stateWithRawTexts (c.bytes, c.bytes, c.nameInXml));

            EXPECT_EQ (first.getCsdCode().toStdString(), c.wellFormed);
            EXPECT_EQ (first.getUiJson().toStdString(), c.wellFormed);

            std::vector<std::string> names;

            for (const auto& [name, value] : first.getChannelValues())
                names.push_back (name.toStdString());

            EXPECT_EQ (names, std::vector<std::string> { c.wellFormed });

            // A name beyond U+10FFFF can only come from a character reference.
            BrindlewaverAudioProcessor beyond;
            restore (beyond, stateWithRawTexts (c.bytes, c.bytes, c.nameInXml + "&#x110000;"));
            const auto beyondValues = beyond.getChannelValues();
            ASSERT_EQ (beyondValues.size(), 1u);
            // The out-of-range reference adds four copies of the replacement sequence after the
            // repaired name.
            EXPECT_EQ (beyondValues.begin()->first.toStdString(), c.wellFormed + replacement + replacement + replacement + replacement);

            // Two more generations: every byte that was restored is saved and comes back.
            const auto saved = save (first);
            // Parses the saved block without a processor, so the repaired bytes can be checked in
            // the block itself.
            const auto read = SavedState::fromBinary (saved.getData(), static_cast<int> (saved.getSize()));
            ASSERT_TRUE (read.has_value());
            EXPECT_EQ (read->code.value_or (juce::String()).toStdString(), c.wellFormed);
            EXPECT_EQ (read->uiJson.value_or (juce::String()).toStdString(), c.wellFormed);

            BrindlewaverAudioProcessor second;
            restore (second, saved);
            // Saving the second processor yields the identical block. The repair happens once, at
            // the first restore, and later generations keep every byte.
            EXPECT_EQ (save (second), saved);
        }
    }
}
