import type { AnnouncementForm } from './announce-logic';

/**
 * How the parts will look in the game, drawn with plain styles over a dark scene. It shows the
 * texts exactly as they will be sent (trimmed) and as text only: nothing in them is read as
 * markup or colour codes. Parts that are off are left out.
 */
export function AnnouncementPreview({ form }: { form: AnnouncementForm }) {
  const chat = form.chatText.trim();
  const title = form.titleText.trim();
  const subtitle = form.subtitleText.trim();
  const boss = form.bossText.trim();
  const nothing = !form.chat && !form.title && !form.boss;
  return (
    <figure class="announce-preview" aria-labelledby="announce-preview-caption">
      <figcaption id="announce-preview-caption" class="announce-preview-caption">
        Preview in the game
      </figcaption>
      {/* The scene is dark whatever the theme: it takes the dark palette. */}
      <div class="game-scene" data-theme="dark">
        {form.boss && (
          <div class="game-boss" data-part="boss">
            <div class="game-boss-text">{boss}</div>
            <div class="game-boss-bar" aria-hidden="true" />
          </div>
        )}
        {form.title && (
          <div class="game-title" data-part="title">
            <div class="game-title-main">{title}</div>
            {subtitle !== '' && <div class="game-title-sub">{subtitle}</div>}
          </div>
        )}
        {nothing && <p class="game-nothing">Nothing to show: every part is off.</p>}
        {form.chat && (
          <div class="game-chat" data-part="chat">
            <span class="game-chat-prefix">[System]</span> {chat}
          </div>
        )}
      </div>
    </figure>
  );
}
