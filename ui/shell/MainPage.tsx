import { ChevronRight } from 'lucide-preact';
import { toolIcon, type Tool, type ToolId } from './tools';

export interface MainPageProps {
  tools: Tool[];
  onOpen(id: ToolId): void;
}

export function MainPage({ tools, onOpen }: MainPageProps) {
  return (
    <div class="main-page">
      <header class="page-head">
        <h1>Main</h1>
        <p class="muted">The tools available to your rank.</p>
      </header>
      {tools.length === 0 ? (
        <p class="empty">Your rank has no tools here yet.</p>
      ) : (
        <ul class="tool-cards">
          {tools.map((tool) => {
            const Icon = toolIcon(tool.id);
            return (
              <li key={tool.id}>
                <button type="button" class="tool-card" onClick={() => onOpen(tool.id)}>
                  <Icon size={18} aria-hidden="true" />
                  <span class="tool-card-text">
                    <strong>{tool.title}</strong>
                    <span class="muted">{tool.description}</span>
                  </span>
                  <ChevronRight class="tool-card-arrow" size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
