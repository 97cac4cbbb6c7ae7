// Seeds a running network through the PDS's public XRPC API (plain fetch, as a
// client would), waits until the AppView answers with all of it, and writes what
// it made to $SEED_OUT as JSON.
//
// Read by the tests (no test writes as or to these):
//   alice, bob, carol, dave (<name>.test, password "pw-<name>-vantry")
//   bob, carol and dave follow alice; alice follows bob; dave follows bob and carol
//   alice: post1 (plain), post2 (link, mention and tag facets), post3 (external
//          card), post4 (image with alt text)
//   bob replies to post1, alice answers bob (a thread three deep), bob quotes
//   post2, carol quotes post1 with an image, bob mentions alice, bob likes and
//   reposts post1, carol reposts post1, alice likes bob's reply.
// Written by the tests, one user each, so that no test sees another one's writes:
//   erin (posting; her post erinPost and her own answer erinReply), frank (likes
//   and reposts of erinPost), gina (follows, blocks and mutes erin and frank),
//   hana (pins her post hanaPost), ines (likes and boosts her post inesPost from the
//   post viewer, and takes both back), jane (the main window's item commands: likes
//   and boosts her post janePost, also through kai's repost of it, follows, mutes and
//   blocks kai, deletes posts of her own). kai (Kai's post kaiPost, his repost of
//   janePost) is written to by jane alone.
//
// The AppView indexes each firehose event once, and events of different users at
// the same time; what one event's indexing read of another user's records is never
// corrected. A reply indexed together with its parent gets no reply notification
// (neither transaction sees the other), and two reposts of one post counted at once
// can leave a count of one. So whatever refers to another user's record is written
// only once the AppView shows that record (three waves), and every wait polls the
// AppView's own answers.
//
// Usage: node seed.mjs [PDS_URL]
// Env: SEED_OUT (default ./run/seed.json), SEED_WAIT_MS (bound of all waits together;
//      default 300000: a machine busy with other builds can lag by minutes)
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'

const PDS = (process.argv[2] || process.env.PDS_URL || 'http://localhost:2683').replace(/\/$/, '')
const OUT = resolve(process.env.SEED_OUT || new URL('./run/seed.json', import.meta.url).pathname)
const DEADLINE = Date.now() + Number(process.env.SEED_WAIT_MS || 300_000)

async function xrpc(method, nsid, { token, body, params, raw, type } = {}) {
  const url = new URL(`${PDS}/xrpc/${nsid}`)
  for (const [k, v] of Object.entries(params || {})) {
    for (const one of [].concat(v)) url.searchParams.append(k, one)
  }
  const headers = {}
  if (token) headers.authorization = `Bearer ${token}`
  let payload
  if (raw !== undefined) { headers['content-type'] = type; payload = raw }
  else if (body !== undefined) { headers['content-type'] = 'application/json'; payload = JSON.stringify(body) }
  const res = await fetch(url, { method, headers, body: payload, signal: AbortSignal.timeout(120_000) })
  const text = await res.text()
  let json
  try { json = text ? JSON.parse(text) : {} } catch { json = { raw: text } }
  return { status: res.status, json }
}
const must = (r, what) => {
  if (r.status !== 200) throw new Error(`${what}: HTTP ${r.status} ${JSON.stringify(r.json).slice(0, 300)}`)
  return r.json
}
// A read for a wait: null while the answer is not there yet (or the service is slow
// to give it), so the wait asks again.
async function look(nsid, token, params) {
  try {
    const r = await xrpc('GET', nsid, { token, params })
    return r.status === 200 ? r.json : null
  } catch {
    return null
  }
}

async function account(name, displayName) {
  const handle = `${name}.test`
  const password = `pw-${name}-vantry`
  let r = await xrpc('POST', 'com.atproto.server.createAccount', {
    body: { handle, email: `${name}@example.test`, password },
  })
  if (r.status !== 200) {
    r = await xrpc('POST', 'com.atproto.server.createSession', { body: { identifier: handle, password } })
  }
  const s = must(r, `account ${handle}`)
  const who = { name, handle, password, did: s.did, accessJwt: s.accessJwt, displayName }
  must(await xrpc('POST', 'com.atproto.repo.putRecord', {
    token: who.accessJwt,
    body: { repo: who.did, collection: 'app.bsky.actor.profile', rkey: 'self',
      record: { $type: 'app.bsky.actor.profile', displayName, description: `${displayName}, a seeded test user` } },
  }), `profile ${handle}`)
  return who
}

const now = () => new Date().toISOString()
async function create(who, collection, record) {
  const j = must(await xrpc('POST', 'com.atproto.repo.createRecord', {
    token: who.accessJwt,
    body: { repo: who.did, collection, record: { $type: collection, createdAt: now(), ...record } },
  }), `createRecord ${collection} by ${who.handle}`)
  return { uri: j.uri, cid: j.cid }
}
const bytes = (s) => Buffer.byteLength(s, 'utf8')
function facet(text, part, feature) {
  const at = text.indexOf(part)
  const start = bytes(text.slice(0, at))
  return { index: { byteStart: start, byteEnd: start + bytes(part) }, features: [feature] }
}

// A 2x2 PNG: enough for the AppView to describe it as an image.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64')
async function image(who, alt) {
  const j = must(await xrpc('POST', 'com.atproto.repo.uploadBlob', { token: who.accessJwt, raw: PNG, type: 'image/png' }),
    'uploadBlob')
  return { $type: 'app.bsky.embed.images', images: [{ image: j.blob, alt, aspectRatio: { width: 2, height: 2 } }] }
}

// Asks `check` again until it answers true; a false answer may say what is missing
// (returned as a string), which the error names when the bound has passed.
async function until(what, check) {
  const t = Date.now()
  let missing = ''
  for (;;) {
    const got = await check()
    if (got === true) break
    missing = typeof got === 'string' ? got : ''
    if (Date.now() > DEADLINE) {
      throw new Error(`AppView did not index the seed in time (${what})${missing ? `: ${missing}` : ''}`)
    }
    await new Promise((res) => setTimeout(res, 200))
  }
  console.log(`${what}: indexed after ${Date.now() - t} ms`)
}

// The posts of `refs` as the AppView shows them (by URI), or a string naming the missing ones.
async function postViews(token, refs) {
  const uris = refs.map((r) => r.uri)
  const got = await look('app.bsky.feed.getPosts', token, { uris })
  const byUri = new Map((got?.posts || []).map((p) => [p.uri, p]))
  const missing = uris.filter((u) => !byUri.has(u))
  return missing.length ? `posts ${missing.join(' ')}` : byUri
}

const t0 = Date.now()

// Wave 1: users, follows and posts that refer to no one else's record.
const alice = await account('alice', 'Alice')
const bob = await account('bob', 'Bob')
const carol = await account('carol', 'Carol')
const dave = await account('dave', 'Dave')
const erin = await account('erin', 'Erin')
const frank = await account('frank', 'Frank')
const gina = await account('gina', 'Gina')
const hana = await account('hana', 'Hana')
const ines = await account('ines', 'Ines')
const jane = await account('jane', 'Jane')
const kai = await account('kai', 'Kai')
const users = [alice, bob, carol, dave, erin, frank, gina, hana, ines, jane, kai]

const follows = [
  [bob, alice], [carol, alice], [dave, alice], [alice, bob], [dave, bob], [dave, carol],
]
const followRefs = []
for (const [who, whom] of follows) followRefs.push(await create(who, 'app.bsky.graph.follow', { subject: whom.did }))

const post1 = await create(alice, 'app.bsky.feed.post', { text: 'Hello from alice (post 1)', langs: ['en'] })
const text2 = 'Facets: see https://example.com/page and @bob.test about #vantry'
const post2 = await create(alice, 'app.bsky.feed.post', {
  text: text2,
  facets: [
    facet(text2, 'https://example.com/page', { $type: 'app.bsky.richtext.facet#link', uri: 'https://example.com/page' }),
    facet(text2, '@bob.test', { $type: 'app.bsky.richtext.facet#mention', did: bob.did }),
    facet(text2, '#vantry', { $type: 'app.bsky.richtext.facet#tag', tag: 'vantry' }),
  ],
})
const post3 = await create(alice, 'app.bsky.feed.post', {
  text: 'A link card',
  embed: { $type: 'app.bsky.embed.external',
    external: { uri: 'https://example.com/article', title: 'An article', description: 'About things' } },
})
const post4 = await create(alice, 'app.bsky.feed.post', { text: 'A picture', embed: await image(alice, 'Four grey pixels') })
const mtext = '@alice.test are you there?'
const mention = await create(bob, 'app.bsky.feed.post', {
  text: mtext, facets: [facet(mtext, '@alice.test', { $type: 'app.bsky.richtext.facet#mention', did: alice.did })],
})
const erinPost = await create(erin, 'app.bsky.feed.post', { text: 'Erin starts a thread' })
const hanaPost = await create(hana, 'app.bsky.feed.post', { text: 'Hana has a post to pin' })
const inesPost = await create(ines, 'app.bsky.feed.post', { text: 'Ines has a post to like' })
const janePost = await create(jane, 'app.bsky.feed.post', { text: 'Jane has a post to like and boost' })
const kaiPost = await create(kai, 'app.bsky.feed.post', { text: 'Kai posts something' })

await until('wave 1', async () => {
  const views = await postViews(bob.accessJwt, [
    post1, post2, post3, post4, mention, erinPost, hanaPost, inesPost, janePost, kaiPost,
  ])
  return typeof views === 'string' ? views : true
})

// Wave 2: replies, quotes, a like and the first repost of what wave 1 made.
const reply = await create(bob, 'app.bsky.feed.post', { text: 'Reply from bob', reply: { root: post1, parent: post1 } })
const erinReply = await create(erin, 'app.bsky.feed.post', {
  text: 'Erin answers herself', reply: { root: erinPost, parent: erinPost },
})
const quote = await create(bob, 'app.bsky.feed.post', {
  text: 'Bob quotes alice', embed: { $type: 'app.bsky.embed.record', record: post2 },
})
const quoteMedia = await create(carol, 'app.bsky.feed.post', {
  text: 'Carol quotes with a picture',
  embed: { $type: 'app.bsky.embed.recordWithMedia', record: { $type: 'app.bsky.embed.record', record: post1 },
    media: await image(carol, 'Carol pixels') },
})
const like = await create(bob, 'app.bsky.feed.like', { subject: post1 })
const repostBob = await create(bob, 'app.bsky.feed.repost', { subject: post1 })
const repostKai = await create(kai, 'app.bsky.feed.repost', { subject: janePost })

await until('wave 2', async () => {
  const views = await postViews(bob.accessJwt, [post1, reply, erinReply, quote, quoteMedia, janePost])
  if (typeof views === 'string') return views
  if (!(views.get(janePost.uri).repostCount >= 1)) return 'the repost of janePost'
  const p = views.get(post1.uri)
  return p.likeCount >= 1 && p.repostCount >= 1 ? true : `post1 likes ${p.likeCount} reposts ${p.repostCount}`
})

// Wave 3: what answers, likes or reposts wave 2's records.
const reply2 = await create(alice, 'app.bsky.feed.post', { text: 'Alice answers bob', reply: { root: post1, parent: reply } })
const repostCarol = await create(carol, 'app.bsky.feed.repost', { subject: post1 })
const likeReply = await create(alice, 'app.bsky.feed.like', { subject: reply })

// Everything the tests read, as the AppView answers it.
await until('the whole seed', async () => {
  const views = await postViews(bob.accessJwt, [post1, reply, reply2])
  if (typeof views === 'string') return views
  const p = views.get(post1.uri)
  if (!(p.likeCount >= 1 && p.repostCount >= 2)) return `post1 likes ${p.likeCount} reposts ${p.repostCount}`
  if (!(views.get(reply.uri).likeCount >= 1)) return 'the like of the reply'

  const th = await look('app.bsky.feed.getPostThread', bob.accessJwt, { uri: post1.uri })
  const first = (th?.thread?.replies || []).find((x) => x.post?.uri === reply.uri)
  if (!(first?.replies || []).some((x) => x.post?.uri === reply2.uri)) return 'the thread of post1'

  // This seed's own records, so that a network seeded before does not count.
  const wanted = [reply, quote, quoteMedia, mention, like, repostBob, repostCarol, ...followRefs.slice(0, 3)]
  const n = await look('app.bsky.notification.listNotifications', alice.accessJwt, { limit: '100' })
  const seen = new Set((n?.notifications || []).map((x) => x.uri))
  const unseen = wanted.filter((x) => !seen.has(x.uri)).map((x) => x.uri)
  if (unseen.length) return `notifications of alice ${unseen.join(' ')}`

  const tl = await look('app.bsky.feed.getTimeline', dave.accessJwt, { limit: '100' })
  const reposts = (tl?.feed || []).filter((x) => x.reason && x.post?.uri === post1.uri).length
  if (reposts < 2) return `reposts in dave's timeline ${reposts}`

  for (const [who, whom] of follows) {
    const f = await look('app.bsky.graph.getFollows', bob.accessJwt, { actor: who.did, limit: '100' })
    if (!(f?.follows || []).some((x) => x.did === whom.did)) return `${who.handle} follows ${whom.handle}`
  }
  const pr = await look('app.bsky.actor.getProfiles', bob.accessJwt, { actors: users.map((u) => u.did) })
  const shown = new Map((pr?.profiles || []).map((x) => [x.did, x]))
  const unshown = users.filter((u) => shown.get(u.did)?.handle !== u.handle || shown.get(u.did)?.displayName !== u.displayName)
  return unshown.length ? `profiles ${unshown.map((u) => u.handle).join(' ')}` : true
})

const pub = ({ handle, password, did }) => ({ handle, password, did })
const out = {
  pds: PDS,
  ...Object.fromEntries(users.map((u) => [u.name, pub(u)])),
  post1, post2, post3, post4, reply, reply2, quote, quoteMedia, mention, like, repostBob, repostCarol, likeReply,
  erinPost, erinReply, hanaPost, inesPost, janePost, kaiPost, repostKai,
  seedMs: Date.now() - t0,
}
mkdirSync(dirname(OUT), { recursive: true })
writeFileSync(OUT, JSON.stringify(out, null, 2) + '\n')
console.log(`seeded in ${out.seedMs} ms`)
