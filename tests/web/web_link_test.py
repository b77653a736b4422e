"""The web phone over loopback against the real program: the page and its
certificate, pairing, tokens, one phone at a time, revocation, and what
the server does with input that is not the page's."""

import asyncio
import os
import stat
import sys
import unittest
import urllib.request

import websockets

sys.path.insert(0, os.path.dirname(__file__))
import webrig  # noqa: E402

PROGRAM_DIR = os.environ.get("TELVANTA_PROGRAM_DIR", "")


class WebLinkTest(unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = webrig.Program(PROGRAM_DIR, env=webrig.without_display()).start()

    @classmethod
    def tearDownClass(cls):
        status = cls.program.stop()
        cls.program.remove()
        assert status == 0, "the program ended with %s" % status

    async def paired_phone(self, name):
        phone = await webrig.Phone(self.program).open()
        reply = await phone.pair(self.program.code(), name)
        self.assertEqual(reply[0], "paired", reply)
        return phone, reply[1], reply[2]

    def test_page_and_certificate_are_the_programs(self):
        with urllib.request.urlopen(self.program.url, context=webrig.client_ssl(), timeout=5) as answer:
            page = answer.read().decode()
        with open(os.path.join(self.program.folder, "web", "index.html")) as f:
            self.assertEqual(page, f.read())
        printed = self.program.wait_for(r"certificate ([0-9A-F:]{95})").group(1)
        self.assertEqual(webrig.served_fingerprint("127.0.0.1", self.program.port), printed)
        for name in ("web-key.pem", "web-cert.pem", "web.cfg"):
            mode = stat.S_IMODE(os.stat(os.path.join(self.program.folder, name)).st_mode)
            self.assertEqual(mode, 0o600, name)

    async def test_a_code_pairs_one_phone_which_then_speaks_the_link(self):
        phone = await webrig.Phone(self.program).open()
        self.assertEqual(await phone.pair("000000x"), ["refused", "wrong code"])
        code = self.program.code()
        reply = await phone.pair(code, "Ann's phone")
        self.assertEqual(reply[0], "paired")
        self.assertEqual(len(reply[1]), 64)
        self.assertEqual(reply[2], "Ann's phone")
        # The program keeps only a hash of the token.
        with open(os.path.join(self.program.folder, "web.cfg")) as f:
            stored = f.read()
        self.assertNotIn(reply[1], stored)
        self.assertIn("Ann's phone", stored)

        blocks = await phone.exchange(webrig.system_frame(4))
        self.assertTrue(webrig.is_system(blocks[0], 4), blocks[0][:16])
        self.assertTrue(all(len(b) == webrig.BLOCK for b in blocks))
        self.program.wait_for(r"Phone connected \(web, Ann's phone\)")

        # The code was used up.
        other = await webrig.Phone(self.program).open()
        self.assertEqual(await other.pair(code), ["refused", "wrong code"])
        await other.close()
        await phone.close()

    async def test_nothing_reaches_the_link_before_pairing(self):
        phone = await webrig.Phone(self.program).open()
        await phone.ws.send(webrig.with_flush(webrig.system_frame(4)))
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            await asyncio.wait_for(phone.ws.recv(), 5)
        self.assertEqual(closed.exception.rcvd.code, 1008)
        unknown = await webrig.Phone(self.program).open()
        self.assertEqual(await unknown.say("token", "ab" * 32), ["refused", "unknown device"])
        self.assertEqual(await unknown.say("hello"), ["refused", "not understood"])
        await unknown.close()

    async def test_a_phone_that_comes_back_takes_over_and_the_other_hears_it(self):
        first, token, name = await self.paired_phone("Tablet")
        await first.exchange(webrig.system_frame(4))
        second = await webrig.Phone(self.program).open()
        self.assertEqual(await second.say("token", token), ["welcome", name])
        # The phone that had the link gets the disconnect notice, then the end.
        notice = await first.until_acknowledge()
        self.assertTrue(webrig.is_system(notice[0], 5), notice[0][:16])
        with self.assertRaises(websockets.ConnectionClosed):
            await asyncio.wait_for(first.ws.recv(), 5)
        blocks = await second.exchange(webrig.system_frame(6))
        self.assertTrue(webrig.is_system(blocks[0], 6))
        await second.close()

    async def test_a_revoked_phone_is_dropped_and_refused(self):
        phone, token, name = await self.paired_phone("Old phone")
        await phone.exchange(webrig.system_frame(4))
        self.assertIn(name, self.program.ctl("web", "devices"))
        self.assertIn("forgot", self.program.ctl("web", "revoke", name))
        with self.assertRaises(websockets.ConnectionClosed):
            await asyncio.wait_for(phone.ws.recv(), 5)
        again = await webrig.Phone(self.program).open()
        self.assertEqual(await again.say("token", token), ["refused", "unknown device"])
        await again.close()
        self.assertNotIn(name, self.program.ctl("web", "devices"))
        self.assertEqual(self.program.ctl("web", "revoke", name, check=False), "")

    async def test_a_message_over_64_kib_ends_the_connection(self):
        phone, _, _ = await self.paired_phone("Big sender")
        await phone.ws.send(b"x" * (64 * 1024 + 1))
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            await asyncio.wait_for(phone.ws.recv(), 5)
        self.assertEqual(closed.exception.rcvd.code, 1009)


class PairingPauseTest(unittest.IsolatedAsyncioTestCase):
    async def test_five_wrong_codes_pause_pairing_even_for_the_right_code(self):
        program = webrig.Program(PROGRAM_DIR, env=webrig.without_display()).start()
        try:
            phone = await webrig.Phone(program).open()
            code = program.code()
            wrong = "999999" if code != "999999" else "000000"
            for _ in range(5):
                self.assertEqual(await phone.pair(wrong), ["refused", "wrong code"])
            reply = await phone.pair(code)
            self.assertEqual(reply[:2], ["refused", "paused"])
            self.assertTrue(25 <= int(reply[2]) <= 30, reply)
            await phone.close()
        finally:
            self.assertEqual(program.stop(), 0)
            program.remove()


class ProgramEndTest(unittest.IsolatedAsyncioTestCase):
    async def test_a_program_that_ends_tells_its_phone_it_is_going_away(self):
        # The page waits for a program that says it is going away, and gives
        # up on one that closes normally (another phone took the link): an
        # ending program must say the first, every time, though it closes
        # the phone's port before it stops the server.
        program = webrig.Program(PROGRAM_DIR, env=webrig.without_display())
        token = None
        try:
            for _ in range(3):
                program.start()
                phone = await webrig.Phone(program).open()
                if token is None:
                    token = (await phone.pair(program.code(), "Restarted"))[1]
                else:
                    self.assertEqual((await phone.say("token", token))[0], "welcome")
                await phone.exchange(webrig.system_frame(4))
                self.assertEqual(program.stop(), 0)
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    while True:
                        await asyncio.wait_for(phone.ws.recv(), 5)
                said = closed.exception.rcvd
                self.assertEqual(said.code if said else "no close frame", 1001)
        finally:
            program.stop()
            program.remove()


if __name__ == "__main__":
    unittest.main()
