import type { AnnouncementForm } from './announce-logic';

/**
 * How the parts will look in the game, drawn with plain styles over a dark scene. It shows the
 * texts exactly as they will be sent (trimmed) and as text only: nothing in them is read as
 * markup or colour codes. Parts that are off are left out.
 */
export function AnnouncementPreview({ form }: { form: AnnouncementForm }) {
  const chat = form.chat ? form.chatText.trim() : '';
  const title = form.title ? form.titleText.trim() : '';
  const subtitle = form.title ? form.subtitleText.trim() : '';
  const boss = form.boss ? form.bossText.trim() : '';
  const nothingOn = !form.chat && !form.title && !form.boss;
  // A part is drawn once it has something to say: an empty one would be a bare prefix or bar.
  const nothingTyped = !nothingOn && chat === '' && title === '' && subtitle === '' && boss === '';
  return (
    <figure class="announce-preview" aria-labelledby="announce-preview-caption">
      <figcaption id="announce-preview-caption" class="section-title">
        Preview in the game
      </figcaption>
      {/* The scene is dark whatever the theme: it takes the dark palette. */}
      <div class={nothingOn || nothingTyped ? 'game-scene empty' : 'game-scene'} data-theme="dark">
        {boss !== '' && (
          <div class="game-boss" data-part="boss">
            <div class="game-boss-text">{boss}</div>
            <div class="game-boss-bar" aria-hidden="true" />
          </div>
        )}
        {(title !== '' || subtitle !== '') && (
          <div class="game-title" data-part="title">
            <div class="game-title-main">{title}</div>
            {subtitle !== '' && <div class="game-title-sub">{subtitle}</div>}
          </div>
        )}
        {nothingOn && <p class="game-nothing">Nothing to show: every part is off.</p>}
        {nothingTyped && <p class="game-nothing">What you type shows here as the players will see it.</p>}
        {chat !== '' && (
          <div class="game-chat" data-part="chat">
            <span class="game-chat-prefix">[System]</span> {chat}
          </div>
        )}
      </div>
    </figure>
  );
}
